// The URL parser against the WHATWG URL conformance data (tests/data/wpt-url/urltestdata.json),
// and the parts of a URL that requests are built from.
#include "http_client/url/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/exact_copy.h"
#include "tests/support/json.h"

namespace {

using http::Url;
using testing_support::JsonValue;

// Parses `input` from an exactly-sized heap copy, so that a read past its end is caught.
std::expected<Url, http::UrlError> parse_exact(std::string_view input, const Url* base = nullptr) {
    return Url::parse(testing_support::ExactCopy(input).view(), base);
}

// A URL's parts in the shape the conformance data gives them (its URL API getters).
struct Parts {
    // Each holds the text the URL API getter returns, so markers such as ":" after the scheme or
    // "?" before the query are part of the value.
    std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
    bool operator==(const Parts&) const = default;
};

// An empty port() means nothing to print; the tests show it empty both when no port is written and
// when the written one is the scheme's default.
std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : ""; }

Parts parts_of(const Url& url) {
    Parts p;
    p.href = url.href();
    p.protocol = std::string(url.scheme()) + ":";
    p.username = url.username();
    p.password = url.password();
    p.hostname = url.host();
    p.port = port_text(url);
    p.host = p.hostname + (p.port.empty() ? "" : ":" + p.port);
    p.pathname = url.path();
    p.search = url.query().empty() ? "" : "?" + std::string(url.query());
    p.hash = url.fragment().empty() ? "" : "#" + std::string(url.fragment());
    return p;
}

// Reads the same ten keys from a data case; the argument order follows Parts's field order, where
// host comes before hostname.
Parts expected_parts(const JsonValue& c) {
    return Parts{c.string_or("href"),     c.string_or("protocol"), c.string_or("username"),
                 c.string_or("password"), c.string_or("host"),     c.string_or("hostname"),
                 c.string_or("port"),     c.string_or("pathname"), c.string_or("search"),
                 c.string_or("hash")};
}

// Lets gtest print a whole Parts when EXPECT_EQ fails or a failure message streams one.
std::ostream& operator<<(std::ostream& os, const Parts& p) {
    return os << "href=" << p.href << " protocol=" << p.protocol << " username=" << p.username
              << " password=" << p.password << " host=" << p.host << " hostname=" << p.hostname
              << " port=" << p.port << " pathname=" << p.pathname << " search=" << p.search
              << " hash=" << p.hash;
}

TEST(UrlConformance, EveryCaseOfTheUrlTestData) {
    auto data = testing_support::read_json_file(MEVO_TEST_DATA "/wpt-url/urltestdata.json");
    ASSERT_TRUE(data) << data.error();
    for (const JsonValue& c : data->array) {
        if (!c.is_object()) continue;  // the file's comments
        const std::string input = c.string_or("input");
        const JsonValue* base_value = c.find("base");
        SCOPED_TRACE("input <" + input + "> base <" + c.string_or("base", "null") + ">");
        // The base is parsed from its own exact copy first; a null or absent base leaves it empty,
        // so the input must parse on its own.
        std::optional<Url> base;
        bool base_failed = false;
        if (base_value != nullptr && base_value->is_string()) {
            auto parsed = parse_exact(base_value->string);
            if (parsed) {
                base = std::move(*parsed);
            } else {
                base_failed = true;
            }
        }
        // A base that does not parse makes the case fail as a whole.
        auto url = base_failed ? std::unexpected(http::UrlError{})
                               : parse_exact(input, base ? &*base : nullptr);
        if (const JsonValue* failure = c.find("failure"); failure != nullptr && failure->boolean) {
            // The streamed parts are evaluated only when the expectation fails, which is exactly
            // when url holds a value.
            EXPECT_FALSE(url.has_value()) << parts_of(*url);
            continue;
        }
        // A case not marked as failure must parse; otherwise its reason is printed and its
        // remaining checks are skipped.
        if (!url) {
            ADD_FAILURE() << url.error().reason;
            continue;
        }
        EXPECT_EQ(parts_of(*url), expected_parts(c));
        // Writing a URL and reading it back gives the same URL.
        auto again = parse_exact(url->href());
        // Comparing the reparse's href, or its error reason when the reparse fails, with the first
        // href shows either a changed URL or why it no longer parses.
        EXPECT_EQ(again.has_value() ? again->href() : again.error().reason, url->href());
    }
}

// ---- What the client reads from a URL ----

struct PartsCase {
    const char* input;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    // 80 for http and 443 for https when none is written; empty for ftp and mailto in these rows.
    std::optional<std::uint16_t> port_or_default;
    // Path plus a non-empty query, never the fragment; an opaque path such as mailto's is the
    // target as it stands.
    const char* request_target;
};

// The rows also show normalising: scheme and host are lowercased, "0x7f.1" becomes dotted IPv4, a
// non-ASCII host turns into its xn-- form, and spaces in path and query are percent-encoded.
TEST(UrlParts, ClientPartsOfAbsoluteUrls) {
    const PartsCase cases[] = {
        {"http://127.0.0.1:8112/report.txt", "http", "127.0.0.1", 8112, 8112, "/report.txt"},
        {"HTTP://Example.COM/a?b#c", "http", "example.com", {}, 80, "/a?b"},
        {"https://example.com:443/", "https", "example.com", {}, 443, "/"},
        {"https://example.com", "https", "example.com", {}, 443, "/"},
        {"http://[::1]:8080/x?", "http", "[::1]", 8080, 8080, "/x"},
        {"http://0x7f.1/", "http", "127.0.0.1", {}, 80, "/"},
        {"http://b\xC3\xBC"
         "cher.de/",
         "http",
         "xn--bcher-kva.de",
         {},
         80,
         "/"},
        {"ftp://host:21/f", "ftp", "host", {}, {}, "/f"},
        {"mailto:someone@example.com", "mailto", "", {}, {}, "someone@example.com"},
        {"http://h/a b?c d", "http", "h", {}, 80, "/a%20b?c%20d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_exact(c.input);
        ASSERT_TRUE(url.has_value()) << url.error().reason;
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->port_or_default(), c.port_or_default);
        EXPECT_EQ(url->request_target(), c.request_target);
    }
}

TEST(UrlParts, UserInfoHostAndOpaquePaths) {
    // The host starts after the last "@"; the earlier "@" and the second colon belong to the
    // password and are percent-encoded there, while the "%20" already written stays as is.
    auto url = parse_exact("https://us%20er:p@ss:w@h/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "p%40ss%3Aw");
    EXPECT_TRUE(url->has_host());

    // A URL with an opaque path has no host at all, which differs from an empty host.
    auto mail = parse_exact("mailto:a@b");
    ASSERT_TRUE(mail.has_value());
    EXPECT_FALSE(mail->has_host());
    EXPECT_TRUE(mail->has_opaque_path());

    // A file URL has a host even when it is empty, so has_host with an empty host() is the
    // expected pair.
    auto file = parse_exact("file:///c:/x");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->has_host());
    EXPECT_EQ(file->host(), "");
    EXPECT_EQ(file->path(), "/c:/x");
}

TEST(UrlParts, QueryAndFragmentPresenceIsKeptApartFromEmptiness) {
    // "?" and "#" with nothing after them set has_query and has_fragment while the texts stay
    // empty; request_target still drops the lone "?".
    auto url = parse_exact("http://h/p?#");
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(url->has_query());
    EXPECT_TRUE(url->has_fragment());
    EXPECT_EQ(url->query(), "");
    EXPECT_EQ(url->request_target(), "/p");
    auto bare = parse_exact("http://h/p");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->has_query());
    EXPECT_FALSE(bare->has_fragment());
}

// ---- Resolving references (what a redirect's location goes through) ----

TEST(UrlResolve, ReferencesAgainstABase) {
    // The base's fragment is never inherited: the empty reference gives the base without "#f", and
    // "#y" replaces it while keeping the query.
    auto base = parse_exact("http://127.0.0.1:8112/dir/report.txt?q=1#f");
    ASSERT_TRUE(base.has_value());
    // "?x" replaces only the query, "../up" climbs out of /dir/, a scheme-relative reference keeps
    // http, and leading and trailing spaces and tabs are stripped before resolving.
    const std::pair<const char*, const char*> cases[] = {
        {"", "http://127.0.0.1:8112/dir/report.txt?q=1"},
        {"/health", "http://127.0.0.1:8112/health"},
        {"other", "http://127.0.0.1:8112/dir/other"},
        {"../up", "http://127.0.0.1:8112/up"},
        {"?x", "http://127.0.0.1:8112/dir/report.txt?x"},
        {"#y", "http://127.0.0.1:8112/dir/report.txt?q=1#y"},
        {"//example.com:8113/z", "http://example.com:8113/z"},
        {"https://localhost/", "https://localhost/"},
        {"  /trimmed\t ", "http://127.0.0.1:8112/trimmed"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        auto url = parse_exact(reference, &*base);
        ASSERT_TRUE(url.has_value()) << url.error().reason;
        EXPECT_EQ(url->href(), expected);
    }
}

// ---- Failure reasons ----

TEST(UrlFailures, EachFailureHasItsReason) {
    // A mailto URL has an opaque path, so it cannot serve as a base for a relative reference.
    auto opaque_base = parse_exact("mailto:x@y");
    ASSERT_TRUE(opaque_base.has_value());
    // The rows show that userinfo or a port with nothing before it still counts as an empty host,
    // that a percent-encoded "%" in a host is decoded and then rejected, and that a host failing
    // the UTS #46 step reports the international domain name reason.
    const std::tuple<const char*, const Url*, const char*> cases[] = {
        {"http://", nullptr, "empty host"},
        {"http://user@/", nullptr, "empty host"},
        {"http://:80/", nullptr, "empty host"},
        {"http://h:65536/", nullptr, "invalid port number"},
        {"http://h:8o/", nullptr, "invalid port number"},
        {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
        {"http://[::1/", nullptr, "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
        {"http://a<b/", nullptr, "invalid domain character"},
        {"http://a%25b/", nullptr, "invalid domain character"},
        {"sc://a b/", nullptr, "invalid domain character"},
        {"http://\xE2\x80\x8D.example/", nullptr, "invalid international domain name"},
        {"http://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
        {"http://\xC2\xAD/", nullptr, "invalid international domain name"},
        {"/relative", nullptr, "relative URL without a base"},
        {"relative", &*opaque_base, "relative URL with a cannot-be-a-base base"},
    };
    for (const auto& [input, base, reason] : cases) {
        SCOPED_TRACE(input);
        auto url = parse_exact(input, base);
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error().reason, reason);
    }
}

TEST(UrlFailures, MalformedUtf8IsReadAsReplacementCharacters) {
    // Each invalid byte, the trailing incomplete lead byte included, becomes one U+FFFD, which the
    // path then writes as its percent-encoded UTF-8 bytes.
    auto path = parse_exact("http://h/\xFF\xC3");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->path(), "/%EF%BF%BD%EF%BF%BD");
    // U+FFFD is no domain code point.
    auto host = parse_exact("http://h\xFF/");
    // In a host the same replacement fails the domain step instead of being encoded.
    ASSERT_FALSE(host.has_value());
    EXPECT_EQ(host.error().reason, "invalid international domain name");
}

}  // namespace
