// Redirects through the fetch routine against scripted servers: the chain and
// its limit, the requests that follow, which connections carry them, the
// repeat on a reused connection, and the exact texts of the failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/expected_text.h"
#include "tests/support/fetch_text.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::fetch_text;
using testing_support::Script;
using testing_support::ScriptedServer;
using Heads = std::vector<std::vector<std::string>>;

// A redirect that leaves its connection reusable: no body at all.
std::string redirect(std::string_view location, std::string_view status = "302 Found",
                     std::string_view more_fields = "") {
    // Every redirect built here has a zero Content-Length, so the client finishes the body without
    // reading a byte. more_fields is spliced in just before Content-Length and must end in its own
    // CRLF, as in "Connection: CLOSE\r\n".
    return "HTTP/1.1 " + std::string(status) + "\r\nLocation: " + std::string(location) + "\r\n" +
           std::string(more_fields) + "Content-Length: 0\r\n\r\n";
}

std::string ok(std::string_view body) {
    // The length is the body's byte count, so ok("ALIVE") sends "Content-Length: 5" and then the
    // five bytes, and the connection can be reused after it.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// The head the client sends for `path` on `server`.
std::string head(const ScriptedServer& server, std::string_view path,
                 std::string_view extra_fields = "") {
    return "GET " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
           "\r\nUser-Agent: mevo_http/0.1.0\r\nAccept: */*\r\naccept-encoding: gzip\r\n" +
           std::string(extra_fields) + "\r\n";
}

// Statuses 301, 302, 303 and 307 are each followed with a GET to the new path. A client that
// opened a second connection would replay this same script there, and heads_by_connection would
// then hold two inner lists instead of one list of five heads.
TEST(Redirects, FourRedirectsThenTheAnswerOnOneConnection) {
    ScriptedServer server({Script()
                               .await_head()
                               .send(redirect("/1", "301 Moved Permanently"))
                               .await_head()
                               .send(redirect("/2", "302 Found"))
                               .await_head()
                               .send(redirect("/3", "303 See Other"))
                               .await_head()
                               .send(redirect("/4", "307 Temporary Redirect"))
                               .await_head()
                               .send(ok("ALIVE"))
                               .close()});
    EXPECT_EQ(fetch_text(server.url("/report.txt")), "200 ALIVE");
    EXPECT_EQ(server.heads_by_connection(),
              (Heads{{head(server, "/report.txt"), head(server, "/1"), head(server, "/2"),
                      head(server, "/3"), head(server, "/4")}}));
}

TEST(Redirects, FifthRedirectResponseFailsTheFetch) {
    // An empty location resolves to the same URL: the same request again.
    ScriptedServer server({Script()
                               .await_head()
                               .send(redirect(""))
                               .await_head()
                               .send(redirect(""))
                               .await_head()
                               .send(redirect(""))
                               .await_head()
                               .send(redirect(""))
                               .await_head()
                               .send("HTTP/1.1 308 Permanent Redirect\r\n\r\n")
                               .close()});
    // The fifth response has no Content-Length and is followed by a close. The fetch still fails
    // on its status alone, before any body matters.
    std::string url = server.url("/health");
    EXPECT_EQ(fetch_text(url),
              "get " + url + ": " + url + ": Too Many Redirects: reached max redirects (5)");
    // Five heads means the limit stops the fetch after the fifth redirect response, with no sixth
    // request sent.
    EXPECT_EQ(server.heads().size(), 5u);
}

// "Authorization" comes only from the user name and password of the URL being
// requested: a relative location keeps those of the URL it resolves against,
// an absolute one brings its own or none.
TEST(Redirects, AuthorizationOnlyFromTheRequestedUrl) {
    // The servers are built from last to first, because each redirect needs the port of the server
    // it points to.
    ScriptedServer last({Script().await_head().send(ok("ok")).close()});
    ScriptedServer middle({Script().await_head().send(redirect(last.url("/plain"))).close()});
    ScriptedServer first({Script()
                              .await_head()
                              .send(redirect("/next"))
                              .await_head()
                              .send(redirect("http://user:pw@127.0.0.1:" +
                                             std::to_string(middle.port()) + "/secret"))
                              .close()});
    // The credentials in the start URL must reach first's requests as an Authorization field.
    std::string start = "http://a:b@127.0.0.1:" + std::to_string(first.port()) + "/start";
    EXPECT_EQ(fetch_text(start), "200 ok");
    // "/next" is relative, so it keeps the start URL's credentials, and both heads on the one
    // connection carry the same Authorization value.
    EXPECT_EQ(first.heads_by_connection(),
              (Heads{{head(first, "/start", "Authorization: Basic YTpi\r\n"),
                      head(first, "/next", "Authorization: Basic YTpi\r\n")}}));
    // The absolute location brings its own "user:pw", so middle sees a different Authorization
    // value from first's.
    EXPECT_EQ(middle.heads(), std::vector<std::string>{head(
                                  middle, "/secret", "Authorization: Basic dXNlcjpwdw==\r\n")});
    // The absolute location to last has no credentials, so its head has no Authorization at all,
    // even though both earlier URLs had some.
    EXPECT_EQ(last.heads(), std::vector<std::string>{head(last, "/plain")});
}

// How the redirect response's connection is left, and how many connections
// the answer then takes.
struct ReuseCase {
    // Also names the test instance, through the lambda at the end of INSTANTIATE_TEST_SUITE_P.
    const char* name;
    Script first;  // plays the redirect to "/next"
    // 1 when "/next" rides the redirect's own connection, 2 when the client opens a new one.
    std::size_t connections;
};

class Reuse : public testing::TestWithParam<ReuseCase> {};

TEST_P(Reuse, ConnectionsUsed) {
    // The second script answers a second connection; later connections would replay it as well. In
    // the keep cases the first script answers "/next" itself, so the count alone shows whether the
    // connection was reused.
    ScriptedServer server(
        {GetParam().first, Script().await_head().send(ok("zantovel_door")).close()});
    EXPECT_EQ(fetch_text(server.url("/health")), "200 zantovel_door");
    EXPECT_EQ(server.connections(), GetParam().connections);
    // The heads are the same in every case, so only the connection count tells the cases apart.
    std::vector<std::string> all = {head(server, "/health"), head(server, "/next")};
    EXPECT_EQ(server.heads(), all);
}

// The script answers a second head on the same connection, so a client that reuses the connection
// never reaches the server's second script.
Script keep(std::string redirect_response) {
    return Script()
        .await_head()
        .send(std::move(redirect_response))
        .await_head()
        .send(ok("zantovel_door"))
        .close();
}
Script drop(std::string redirect_response) {
    // After the redirect this connection answers nothing more and only waits for the client to
    // close it, so "/next" must come over a new connection to get the second script's answer.
    return Script().await_head().send(std::move(redirect_response)).await_close();
}

// Reused: a zero length, a declared body fully sent (5 bytes of 5), and HTTP/1.0 with Keep-Alive.
// Not reused: Connection: CLOSE in any case, HTTP/1.0 without Keep-Alive, chunked, no length (body
// until close), and a body still in transit (10 declared, 3 sent). The last case has the server
// close the idle connection, so the pool's liveness check rejects it.
INSTANTIATE_TEST_SUITE_P(
    Redirects, Reuse,
    testing::Values(
        ReuseCase{"length_zero", keep(redirect("/next")), 1},
        ReuseCase{"body_within_the_buffer",
                  keep("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved"),
                  1},
        ReuseCase{"http10_keep_alive",
                  keep("HTTP/1.0 302 Found\r\nLocation: /next\r\nConnection: Keep-Alive\r\n"
                       "Content-Length: 0\r\n\r\n"),
                  1},
        ReuseCase{"close", drop(redirect("/next", "302 Found", "Connection: CLOSE\r\n")), 2},
        ReuseCase{"http10_without_keep_alive",
                  drop("HTTP/1.0 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"), 2},
        ReuseCase{"chunked",
                  drop("HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n"
                       "\r\n0\r\n\r\n"),
                  2},
        ReuseCase{"until_close", drop("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n"), 2},
        ReuseCase{"body_in_transit",
                  drop("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 10\r\n\r\nmov"),
                  2},
        ReuseCase{"pooled_connection_closed", Script().await_head().send(redirect("/next")).close(),
                  2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The service drops the reused connection after the request head reached it.
struct RepeatCase {
    const char* name;
    Script first;
    Script second;
    // with_url fills in "{url}" before comparing.
    std::string expected;  // "{url}" is the first URL
    // For example {{"{1}", "{2}"}, {"{2}"}} means the first connection carried "/health" and then
    // "/next", and a second connection carried "/next" again: the repeat.
    Heads heads;           // by connection; "{1}" and "{2}" are the first and second head
};

class Repeat : public testing::TestWithParam<RepeatCase> {};

TEST_P(Repeat, Outcome) {
    ScriptedServer server({GetParam().first, GetParam().second});
    std::string url = server.url("/health");
    // The expected text may hold "{url}", filled in with this server's URL before comparing.
    EXPECT_EQ(fetch_text(url), testing_support::with_url(GetParam().expected, url));
    Heads expected;
    for (const auto& connection : GetParam().heads) {
        expected.emplace_back();
        for (const auto& name : connection) {
            // Any name but "{1}" stands for the "/next" head.
            expected.back().push_back(name == "{1}" ? head(server, "/health")
                                                    : head(server, "/next"));
        }
    }
    EXPECT_EQ(server.heads_by_connection(), expected);
}

Script redirect_then(std::function<Script(Script)> end) {
    // The first script answers "/health" with a redirect, then waits for the "/next" head on the
    // same reused connection. end decides how that connection dies.
    return end(Script().await_head().send(redirect("/next")).await_head());
}

// A close or reset after the head, and a close after a complete status line, make the client send
// "/next" once more on a new connection, which the second script answers. In repeat_fails_too the
// second connection also ends unanswered, and that EOF error stands. A status line cut short is
// not repeated: its error lists the received bytes as decimal numbers, and there is only one
// connection.
INSTANTIATE_TEST_SUITE_P(
    Redirects, Repeat,
    testing::Values(RepeatCase{"closed_after_head",
                               redirect_then([](Script s) { return s.close(); }),
                               Script().await_head().send(ok("ok")).close(),
                               "200 ok",
                               {{"{1}", "{2}"}, {"{2}"}}},
                    RepeatCase{"reset_after_head",
                               redirect_then([](Script s) { return s.reset(); }),
                               Script().await_head().send(ok("ok")).close(),
                               "200 ok",
                               {{"{1}", "{2}"}, {"{2}"}}},
                    RepeatCase{"repeat_fails_too",
                               redirect_then([](Script s) { return s.close(); }),
                               Script().await_head().close(),
                               "get {url}: {url}: Network Error: Unexpected EOF",
                               {{"{1}", "{2}"}, {"{2}"}}},
                    RepeatCase{"closed_after_status_line",
                               redirect_then([](Script s) {
                                   // A full status line followed by a close, with the head never
                                   // ended by a blank line.
                                   return s.send("HTTP/1.1 200 OK\r\n").close();
                               }),
                               Script().await_head().send(ok("ok")).close(),
                               "200 ok",
                               {{"{1}", "{2}"}, {"{2}"}}},
                    RepeatCase{"end_inside_status_line_is_not_repeated",
                               redirect_then([](Script s) { return s.send("HTTP/1.1 2").close(); }),
                               Script().await_head().send(ok("ok")).close(),
                               "get {url}: {url}: Network Error: Header field didn't end with \\n: "
                               "[72, 84, 84, 80, 47, 49, 46, 49, 32, 50]",
                               {{"{1}", "{2}"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A status error after redirects names the final URL and adds the starting URL in "redirected
// from".
TEST(Redirects, StatusErrorNamesTheFinalUrlAndTheFirst) {
    ScriptedServer server({Script()
                               .await_head()
                               .send(redirect("/second"))
                               .await_head()
                               .send(redirect("/third"))
                               .await_head()
                               .send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                               .close()});
    std::string url = server.url("/health");
    // Two redirects lead to "/third", so the 404 is reported against "/third", not "/health".
    EXPECT_EQ(fetch_text(url), "get " + url + ": " + server.url("/third") +
                                   ": status code 404 (redirected from " + url + ")");

    // The same wording follows after a single redirect.
    ScriptedServer once({Script()
                             .await_head()
                             .send(redirect("/gone"))
                             .await_head()
                             .send("HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n")
                             .close()});
    std::string start = once.url("/report.txt");
    EXPECT_EQ(fetch_text(start), "get " + start + ": " + once.url("/gone") +
                                     ": status code 410 (redirected from " + start + ")");
}

TEST(Redirects, TransportErrorsNameOnlyTheFirstUrl) {
    // Nothing listens on this port, so connecting to it is refused.
    std::string refusing = "http://127.0.0.1:" + std::to_string(testing_support::free_port());
    struct Case {
        std::string location;
        // The text that follows the first URL, which appears twice. Unlike status errors, these
        // never name the redirect target as the failing URL.
        std::string error;  // after "get {url}: {url}: "
        std::size_t heads;
    };
    // Every case fails after the single "/health" request: a refused connection, schemes other
    // than http and https, and a port above 65535.
    const Case cases[] = {
        {refusing + "/x", "Connection Failed: Connect error: Connection refused (os error 111)", 1},
        {"ftp://127.0.0.1/file", "Unknown Scheme: unknown scheme 'ftp'", 1},
        {"mailto:ops@example.com", "Unknown Scheme: unknown scheme 'mailto'", 1},
        {"file:///etc/hosts", "Unknown Scheme: unknown scheme 'file'", 1},
        {"http://127.0.0.1:99999/",
         "Bad URL: Bad redirection: http://127.0.0.1:99999/: "
         "invalid port number",
         1},
    };
    for (const Case& c : cases) {
        // Each case gets its own server, so each head count covers only that case.
        ScriptedServer server({Script().await_head().send(redirect(c.location)).close()});
        std::string url = server.url("/health");
        EXPECT_EQ(fetch_text(url), "get " + url + ": " + url + ": " + c.error) << c.location;
        EXPECT_EQ(server.heads().size(), c.heads) << c.location;
    }
}

TEST(Redirects, UnfollowedRedirectIsTheResponse) {
    struct Case {
        std::string response;
        std::string expected;
    };
    // None of these is followed. The first has no Location, the second has a Location with raw
    // non-ASCII bytes, and 300 and 304 are not followed at all. 304 has no body, so its text ends
    // right after the status.
    const Case cases[] = {
        {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved", "302 moved"},
        {"HTTP/1.1 302 Found\r\nLocation: /caf\xC3\xA9\r\nContent-Length: 2\r\n\r\nno", "302 no"},
        {"HTTP/1.1 300 Multiple Choices\r\nLocation: /a\r\nContent-Length: 3\r\n\r\nabc",
         "300 abc"},
        {"HTTP/1.1 304 Not Modified\r\nLocation: /a\r\n\r\n", "304 "},
    };
    for (const Case& c : cases) {
        ScriptedServer server({Script().await_head().send(c.response).close()});
        EXPECT_EQ(fetch_text(server.url("/health")), c.expected);
        // One head each: no follow-up request is made.
        EXPECT_EQ(server.heads().size(), 1u);
    }
}

}  // namespace
