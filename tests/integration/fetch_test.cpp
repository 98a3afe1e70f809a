// The fetch routine against a scripted loopback server: the request on the
// wire, the success result, and the exact failure text of each way a plain
// exchange can go wrong.
#include "app/fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/expected_text.h"
#include "tests/support/fetch_text.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::fetch_text;
using testing_support::Script;
using testing_support::ScriptedServer;

// Serves one connection: waits for the head, sends `response`, then closes.
Script answer(std::string response) {
    // Suits any case whose outcome depends only on the bytes of the response, not their timing.
    return Script().await_head().send(std::move(response)).close();
}

TEST(Fetch, SendsTheHeadOnceOnOneConnectionAndReturnsStatusAndBody) {
    ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nALIVE")});
    // The query goes on the wire and the fragment does not, as the expected head shows.
    std::string url = server.url("/report.txt?q=1#frag");
    EXPECT_EQ(fetch_text(url), "200 ALIVE");
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(server.heads().size(), 1u);
    // The head is checked byte for byte: field order, the User-Agent with its version, and
    // accept-encoding in lowercase.
    EXPECT_EQ(server.heads()[0], "GET /report.txt?q=1 HTTP/1.1\r\nHost: " + host +
                                     "\r\nUser-Agent: mevo_http/0.1.0\r\nAccept: */*\r\n"
                                     "accept-encoding: gzip\r\n\r\n");
    // One connection: no retry and no second request.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(Fetch, ProxyVariablesAreNeverRead) {
    // Each variable points at port 1; if any were honoured the fetch would go there instead of to
    // the server, and the text would differ.
    for (auto name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::setenv(name, "http://127.0.0.1:1", 1);
    }
    ScriptedServer server({answer("HTTP/1.1 200 OK\r\n\r\nok")});
    EXPECT_EQ(fetch_text(server.url("/")), "200 ok");
    // Runs even when the expectation above fails, since EXPECT_EQ does not end the test, so later
    // tests see no proxy variables.
    for (auto name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
}

struct Case {
    const char* name;
    // Copied into the server on each run, so one Case can be run more than once.
    Script script;
    // The expected outcome; "{url}" stands for the fetched URL.
    std::string expected;
};

class FetchCases : public testing::TestWithParam<Case> {};

TEST_P(FetchCases, ExactOutcome) {
    ScriptedServer server({GetParam().script});
    std::string url = server.url("/health");
    EXPECT_EQ(fetch_text(url), testing_support::with_url(GetParam().expected, url));
}

// `count` distinct fields "X-0: v" upward; 100 is the most a response may carry and 101 one too
// many.
std::string many_fields(int count) {
    std::string fields;
    for (int i = 0; i < count; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
    return fields;
}

// Failures in the status line or fields read "get {url}: {url}: ...", failures in the body "read
// body from {url}: ...". 204 and Content-Length 0 end the body at once without waiting for the
// late bytes; a length of 4 keeps "quor" of 12 bytes; a 100 response is taken as final, the rest
// being its body; an invalid UTF-8 byte becomes U+FFFD, encoded EF BF BD; and 200000 bytes in one
// field exceed the 102400-byte line limit.
INSTANTIATE_TEST_SUITE_P(
    PlainExchange, FetchCases,
    testing::Values(
        Case{"status_404", answer("HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nALIVE"),
             "get {url}: {url}: status code 404"},
        Case{"status_500_no_reason", answer("HTTP/1.1 500\r\n\r\n"),
             "get {url}: {url}: status code 500"},
        Case{"status_399_is_a_response", answer("HTTP/1.1 399 X\r\n\r\nbody"), "399 body"},
        Case{"status_204_ignores_length",
             Script()
                 .await_head()
                 .send("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n")
                 .pause(300ms)
                 .send("ALIVE")
                 .close(),
             "204 "},
        Case{"length_0_does_not_wait_for_close",
             Script()
                 .await_head()
                 .send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                 .pause(300ms)
                 .send("late")
                 .close(),
             "200 "},
        Case{"length_frames_the_body",
             answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nquorl_bucket"), "200 quor"},
        Case{"until_close_without_length", answer("HTTP/1.1 200 OK\r\n\r\nquorl_bucket"),
             "200 quorl_bucket"},
        Case{"interim_response_is_the_response",
             answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nx"),
             "100 HTTP/1.1 200 OK\r\n\r\nx"},
        Case{"lossy_utf8_body",
             answer("HTTP/1.1 200 OK\r\n\r\nA\xFF"
                    "B"),
             "200 A\xEF\xBF\xBD"
             "B"},
        Case{"closed_before_status_line", Script().await_head().close(),
             "get {url}: {url}: Network Error: Unexpected EOF"},
        Case{"closed_after_status_line", answer("HTTP/1.1 200 OK\r\n"),
             "get {url}: {url}: Network Error: Unexpected EOF"},
        Case{"closed_inside_status_line", answer("HTTP/1.1 2"),
             "get {url}: {url}: Network Error: Header field didn't end with \\n: "
             "[72, 84, 84, 80, 47, 49, 46, 49, 32, 50]"},
        Case{"reset_in_status_line", Script().await_head().send("HTTP/1.1 2").pause(300ms).reset(),
             "get {url}: {url}: Network Error: Network Error: Error encountered in the status "
             "line: Connection reset by peer (os error 104)"},
        Case{"reset_in_fields",
             Script().await_head().send("HTTP/1.1 200 OK\r\nA: b\r\n").pause(300ms).reset(),
             "get {url}: {url}: Network Error: Network Error: Error encountered in a header: "
             "Connection reset by peer (os error 104)"},
        Case{"bad_status_line", answer("HTTP/1.1 20x OK\r\n\r\n"),
             "get {url}: {url}: Bad Status: Status code was not a number (20x)"},
        Case{"hundred_fields_pass", answer("HTTP/1.1 200 OK\r\n" + many_fields(100) + "\r\nok"),
             "200 ok"},
        Case{"too_many_fields", answer("HTTP/1.1 200 OK\r\n" + many_fields(101) + "\r\n"),
             "get {url}: {url}: Bad Header: more than 100 header fields in response"},
        Case{
            "line_too_long",
            Script().await_head().send("HTTP/1.1 200 OK\r\nX: ").send_repeated('a', 200000).close(),
            "get {url}: {url}: Network Error: header field longer than 102400 bytes"},
        Case{"body_cut_short", answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nALIV"),
             "read body from {url}: response body closed before all bytes were read"},
        Case{"body_reset",
             Script()
                 .await_head()
                 .send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nALIV")
                 .pause(300ms)
                 .reset(),
             "read body from {url}: Connection reset by peer (os error 104)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Fetch, BodyLimitIsTenMebibytes) {
    // Both servers send no Content-Length, so the body runs until close and only the limit bounds
    // it.
    constexpr std::size_t kLimit = http::kMaxBodyBytes;
    // This server sends kLimit bytes of 'a' then 5 more, 5 over the limit.
    ScriptedServer exact({Script()
                              .await_head()
                              .send("HTTP/1.1 200 OK\r\n\r\n")
                              .send_repeated('a', kLimit)
                              .send("ALIVE")
                              .close()});
    auto over = app::fetch(exact.url("/"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(),
              "read body from " + exact.url("/") + ": response too big to read whole");

    // kLimit - 5 bytes then "ALIVE" make exactly kLimit, which is accepted: the limit is
    // inclusive.
    ScriptedServer fits({Script()
                             .await_head()
                             .send("HTTP/1.1 200 OK\r\n\r\n")
                             .send_repeated('a', kLimit - 5)
                             .send("ALIVE")
                             .close()});
    // Called directly, not through fetch_text, so the body's bytes and size can be examined.
    auto result = app::fetch(fits.url("/"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->body.bytes().size(), kLimit);
    // "ALIVE" is the last 5 bytes sent, so finding it shows the body was read right up to the
    // limit.
    EXPECT_TRUE(result->body.contains("ALIVE"));
}

TEST(Fetch, NothingListeningIsAConnectError) {
    // The test relies on free_port returning a port with no listener, so the connection is
    // refused.
    std::string url =
        "http://127.0.0.1:" + std::to_string(testing_support::free_port()) + "/report.txt";
    // Connect failures carry the same "get {url}: {url}:" prefix as failures in the head.
    EXPECT_EQ(fetch_text(url),
              "get " + url + ": " + url +
                  ": Connection Failed: Connect error: Connection refused (os error 111)");
}

}  // namespace
