// https through the fetch routine against scripted TLS servers: a redirect to
// https, the server name sent or not, a connection reused and a request
// repeated over TLS as over plain TCP, resumption, and what a peer that drops
// the connection without close_notify means for each framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expected_text.h"
#include "tests/support/fetch_text.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_server.h"

namespace {

using testing_support::fetch_text;
using testing_support::Script;
using testing_support::ScriptedServer;
using testing_support::TlsServer;
using testing_support::TlsServerOptions;

TlsServerOptions ec_server() {
    TlsServerOptions options;
    options.cert = testing_support::test_pki().ec_cert;
    options.key = testing_support::test_pki().ec_key;
    return options;
}

std::string ok(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

std::string redirect(std::string_view location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
           "\r\nContent-Length: 0\r\n\r\n";
}

// "https://localhost:<port><path>": a DNS name, so the server name is sent.
std::string by_name(const TlsServer& server, std::string_view path) {
    return "https://localhost:" + std::to_string(server.port()) + std::string(path);
}

TEST(Tls, RedirectFromPlainToHttpsByNameAndByAddress) {
    TlsServer secure({Script().await_head().send(ok("quorl_bucket")).close()}, ec_server());
    for (const std::string& target : {by_name(secure, "/bucket"), secure.url("/bucket")}) {
        ScriptedServer probe({Script().await_head().send(redirect(target)).close()});
        EXPECT_EQ(fetch_text(probe.url("/health")), "200 quorl_bucket") << target;
    }
    // The name goes out as the server name; an address never does.
    EXPECT_EQ(secure.server_names(), (std::vector<std::string>{"localhost", ""}));
    const std::string head =
        "GET /bucket HTTP/1.1\r\nHost: localhost:" + std::to_string(secure.port()) +
        "\r\nUser-Agent: mevo_http/0.1.0\r\nAccept: */*\r\naccept-encoding: gzip\r\n\r\n";
    EXPECT_EQ(secure.heads().front(), head);
}

TEST(Tls, ReusedAndRepeatedAsOverPlainConnections) {
    // A redirect with nothing left to read: the same TLS connection goes on.
    TlsServer kept(
        {Script().await_head().send(redirect("/next")).await_head().send(ok("kept")).close()},
        ec_server());
    EXPECT_EQ(fetch_text(kept.url("/first")), "200 kept");
    EXPECT_EQ(kept.connections(), 1u);

    // The reused connection is dropped after the head reached it (with or
    // without close_notify, or reset): the request goes once more, on a new
    // connection.
    for (auto end : {&Script::close, &Script::close_without_notify, &Script::reset}) {
        Script first = Script().await_head().send(redirect("/next")).await_head();
        (first.*end)();
        TlsServer dropped({first, Script().await_head().send(ok("again")).close()}, ec_server());
        EXPECT_EQ(fetch_text(dropped.url("/first")), "200 again");
        EXPECT_EQ(dropped.heads_by_connection().size(), 2u);
        EXPECT_EQ(dropped.heads().size(), 3u);
    }
}

TEST(Tls, LaterConnectionsResumeTheSession) {
    TlsServer server({Script().await_head().send(ok("one")).close()}, ec_server());
    EXPECT_EQ(fetch_text(by_name(server, "/a")), "200 one");
    EXPECT_EQ(fetch_text(by_name(server, "/b")), "200 one");
    EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true}));
}

// How each framing takes a peer that ends the connection without close_notify
// right after the body's last byte.
TEST(Tls, EndWithoutCloseNotifyPerFraming) {
    struct Case {
        const char* name;
        std::string response;
        bool notify;
        std::string expected;  // "{url}" stands for the URL
    };
    const Case cases[] = {
        {"until_close_with_notify", "HTTP/1.1 200 OK\r\n\r\nquorl_bucket", true,
         "200 quorl_bucket"},
        {"until_close_dropped", "HTTP/1.1 200 OK\r\n\r\nquorl_bucket", false,
         "read body from {url}: connection closed without TLS close_notify; the body may be cut "
         "short"},
        {"length_dropped", ok("quorl_bucket"), false, "200 quorl_bucket"},
        {"length_cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nquorl_bucket", false,
         "read body from {url}: response body closed before all bytes were read"},
        {"chunked_dropped_after_last_chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc\r\nquorl_bucket\r\n0\r\n", false,
         "200 quorl_bucket"},
        {"chunked_dropped_inside_a_chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\nquorl_bucket", false,
         "read body from {url}: Error while decoding chunks"},
        {"dropped_before_the_head", "", false, "get {url}: {url}: Network Error: Unexpected EOF"},
    };
    for (const Case& c : cases) {
        Script script = Script().await_head().send(c.response);
        if (c.notify) {
            script.close();
        } else {
            script.close_without_notify();
        }
        TlsServer server({script}, ec_server());
        std::string url = server.url("/health");
        EXPECT_EQ(fetch_text(url), testing_support::with_url(c.expected, url)) << c.name;
    }
}

TEST(Tls, StatusErrorNamesTheHttpsUrl) {
    TlsServer secure({Script().await_head().send("HTTP/1.1 404 Not Found\r\n\r\n").close()},
                     ec_server());
    ScriptedServer probe({Script().await_head().send(redirect(secure.url("/missing"))).close()});
    std::string url = probe.url("/health");
    EXPECT_EQ(fetch_text(url), "get " + url + ": " + secure.url("/missing") +
                                   ": status code 404 (redirected from " + url + ")");
}

}  // namespace
