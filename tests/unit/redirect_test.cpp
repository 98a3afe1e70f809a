// The redirect decision as a table: status, redirects followed so far and the
// "location" fields in, final / follow (and where) / the error text out. Also
// the fields that the next request carries.
#include "http_client/redirect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/memory_stream.h"

namespace {

using http::Field;
using http::ResponseHead;

// Every decision resolves against this: relative locations against its directory "/dir/", and an
// empty location gives it back unchanged, query included.
constexpr std::string_view kCurrent = "http://127.0.0.1:8112/dir/report.txt?q=1";

// One row of the table; name also becomes the test's name, so each must be unique and made only of
// letters, digits and underscores.
struct Case {
    const char* name;
    std::uint16_t status;
    // Redirects already followed before this response; 4 makes this response the fifth.
    int followed;
    // Each field as the head parser gives it: a value only when it is usable.
    std::vector<Field> fields;
    // "final", "follow <href>" or the error's text.
    std::string expected;
};

// An empty optional is a Location field without a usable value, as the head parser leaves it.
Field location(std::optional<std::string> value) { return Field{"Location", std::move(value)}; }

// Turns decide_redirect's variant into one comparable string: "final", "follow " plus the next
// URL's href, or otherwise the rendered TransportError, which std::get throws on if the variant
// holds something else.
std::string outcome(const Case& c) {
    auto current = http::Url::parse(kCurrent);
    EXPECT_TRUE(current.has_value());
    // Version and reason phrase are fixed; only status and fields change between rows.
    ResponseHead head{"HTTP/1.1", c.status, "", c.fields};
    auto decision = http::decide_redirect(head, *current, c.followed);
    if (std::holds_alternative<http::FinalResponse>(decision)) return "final";
    if (auto* follow = std::get_if<http::FollowRedirect>(&decision)) {
        return "follow " + follow->next.href();
    }
    return http::render(std::get<http::TransportError>(decision));
}

class RedirectDecision : public testing::TestWithParam<Case> {};

// Each row runs as its own test, named by Case::name through the lambda at the end of the
// instantiation.
TEST_P(RedirectDecision, Outcome) { EXPECT_EQ(outcome(GetParam()), GetParam().expected); }

// Expected whenever the limit is hit; the number in the text is the limit, not the row's followed
// value.
const std::string kTooMany = "Too Many Redirects: reached max redirects (5)";

// Of the statuses here, only 301, 302, 303, 307 and 308 are followed; 300 and 304 are final with a
// resolving location yet fail when it does not resolve, while 2xx, 305, 398, 399 and 400 are
// final. Only the first Location field counts, matched ignoring case, and an unusable first one
// makes the response final. Any scheme and any credentials are followed as written. With four
// followed, 302 and 304 give kTooMany before the location is looked at, even if it is missing or
// bad, while 399 stays final.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectDecision,
    testing::Values(
        Case{"status_200", 200, 0, {location("/x")}, "final"},
        Case{"status_299", 299, 0, {location("/x")}, "final"},
        Case{"status_399_never_counts", 399, 4, {location("/x")}, "final"},
        Case{"status_400", 400, 0, {location("/x")}, "final"},
        Case{"absolute_path", 302, 0, {location("/health")}, "follow http://127.0.0.1:8112/health"},
        Case{"relative_path",
             301,
             0,
             {location("other.txt")},
             "follow http://127.0.0.1:8112/dir/other.txt"},
        Case{"scheme_relative",
             303,
             0,
             {location("//example.com:9/a")},
             "follow http://example.com:9/a"},
        Case{"absolute_https",
             307,
             0,
             {location("https://Example.COM/")},
             "follow https://example.com/"},
        Case{"permanent_308", 308, 3, {location("/fourth")}, "follow http://127.0.0.1:8112/fourth"},
        Case{"empty_is_current_url",
             302,
             0,
             {location("")},
             "follow http://127.0.0.1:8112/dir/report.txt?q=1"},
        Case{"first_location_decides",
             302,
             0,
             {location("/a"), location("/b")},
             "follow http://127.0.0.1:8112/a"},
        Case{"first_location_unusable", 302, 0, {location(std::nullopt), location("/b")}, "final"},
        Case{"no_location", 302, 0, {}, "final"},
        Case{"other_name_case",
             302,
             0,
             {Field{"LOCATION", "/up"}},
             "follow http://127.0.0.1:8112/up"},
        Case{"ftp_is_followed_here", 302, 0, {location("ftp://h/f")}, "follow ftp://h/f"},
        Case{"credentials_kept", 302, 0, {location("http://u:p@h/")}, "follow http://u:p@h/"},
        Case{"bad_port",
             302,
             0,
             {location("http://h:65536/")},
             "Bad URL: Bad redirection: http://h:65536/: invalid port number"},
        Case{"bad_ipv6",
             301,
             0,
             {location("http://[::1/")},
             "Bad URL: Bad redirection: http://[::1/: invalid IPv6 address"},
        Case{"empty_host",
             302,
             0,
             {location("http://")},
             "Bad URL: Bad redirection: http://: empty host"},
        Case{"300_resolving_is_final", 300, 0, {location("/x")}, "final"},
        Case{"300_not_resolving_fails",
             300,
             0,
             {location("http://h:99999/")},
             "Bad URL: Bad redirection: http://h:99999/: invalid port number"},
        Case{"304_resolving_is_final", 304, 0, {location("/x")}, "final"},
        Case{"304_not_resolving_fails",
             304,
             0,
             {location("http://h:99999/")},
             "Bad URL: Bad redirection: http://h:99999/: invalid port number"},
        Case{"305_is_final", 305, 0, {location("/x")}, "final"},
        Case{"398_is_final", 398, 0, {location("/x")}, "final"},
        Case{"fifth_response", 302, 4, {location("/x")}, kTooMany},
        Case{"fifth_without_location", 302, 4, {}, kTooMany},
        Case{"fifth_unfollowed_status", 304, 4, {location("/x")}, kTooMany},
        Case{"fifth_bad_location", 302, 4, {location("http://h:99999/")}, kTooMany}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What the head parser leaves of a "location" value decides: white space
// around it goes, and a value with a byte outside tab, space and 0x21 to 0x7E
// is no value, so the response is final.
TEST(RedirectLocation, ParsedValues) {
    // One raw field line and the outcome expected once the real head parser has read it.
    struct Line {
        std::string_view line;
        std::string expected;
    };
    // The last two rows differ only by the colon: without it the response is final, with it the
    // empty value resolves to the current URL.
    const Line lines[] = {
        {"Location:   /spaced \t", "follow http://127.0.0.1:8112/spaced"},
        {"Location: /a\x01z", "final"},
        {"Location: /caf\xC3\xA9", "final"},
        {"Location: /a\x7F", "final"},
        {"Location", "final"},
        {"Location:", "follow http://127.0.0.1:8112/dir/report.txt?q=1"},
    };
    for (const auto& [line, expected] : lines) {
        // One field line through the real parser.
        std::string input = "HTTP/1.1 302 Found\r\n" + std::string(line) + "\r\n\r\n";
        // SIZE_MAX lets the stream hand over the whole input in one read.
        http::Connection connection(
            std::make_unique<testing_support::MemoryStream>(input, SIZE_MAX));
        auto head = http::read_response_head(connection);
        ASSERT_TRUE(head.has_value()) << line;
        // Only status and fields come from the parser; followed is 0, and outcome reads neither
        // name nor expected.
        Case c{"", head->status, 0, head->fields, ""};
        EXPECT_EQ(outcome(c), expected) << line;
    }
}

// carry_over drops Content-Length, Cookie and Authorization matched ignoring case, keeps every
// other field in its order, and does not treat cookie2 as Cookie.
TEST(RedirectFields, CarryOverDropsBodyCookieAndCredentials) {
    const http::RequestFields before = {
        {"accept-encoding", "gzip"},  {"Content-Length", "0"}, {"COOKIE", "a=b"},
        {"authorization", "Basic x"}, {"X-Kept", "1"},         {"cookie2", "c"},
    };
    const http::RequestFields after = {
        {"accept-encoding", "gzip"}, {"X-Kept", "1"}, {"cookie2", "c"}};
    EXPECT_EQ(http::carry_over(before), after);
}

}  // namespace
