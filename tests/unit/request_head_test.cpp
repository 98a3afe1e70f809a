// The request head byte for byte.
#include "http_client/wire/request_head.h"

#include <gtest/gtest.h>

namespace {

// Always adds one field, accept-encoding: gzip, which the head places after Accept; a URL that
// fails to parse records a failure and gives an empty string.
std::string head_for(std::string_view url_text) {
    auto url = http::Url::parse(url_text);
    EXPECT_TRUE(url.has_value()) << url_text;
    if (!url) return {};
    return http::build_request_head(*url, {{"accept-encoding", "gzip"}});
}

TEST(RequestHead, ProbeHeadsExactly) {
    std::string probe1 = head_for("http://127.0.0.1:8112/report.txt");
    EXPECT_EQ(probe1,
              "GET /report.txt HTTP/1.1\r\nHost: 127.0.0.1:8112\r\nUser-Agent: mevo_http/0.1.0\r\n"
              "Accept: */*\r\naccept-encoding: gzip\r\n\r\n");
    // Worked count: 26 bytes of request line, 22 of Host, 14 plus the agent for User-Agent, 13 of
    // Accept, 23 of accept-encoding and 2 for the blank line make 100; "/health" is four bytes
    // shorter than "/report.txt", hence 96.
    EXPECT_EQ(probe1.size(), 100 + http::kUserAgent.size());
    EXPECT_EQ(head_for("http://127.0.0.1:8114/health").size(), 96 + http::kUserAgent.size());
}

TEST(RequestHead, TargetHostAndCredentials) {
    // Port 80 is the http default, so Host omits it, and the fragment never reaches the request
    // target.
    EXPECT_EQ(head_for("http://example.com:80/a/b?x=1#frag"),
              "GET /a/b?x=1 HTTP/1.1\r\nHost: example.com\r\nUser-Agent: mevo_http/0.1.0\r\n"
              "Accept: */*\r\naccept-encoding: gzip\r\n\r\n");
    // IPv6 hosts keep their brackets in Host, and an empty query adds no "?" to the target.
    EXPECT_TRUE(
        head_for("http://[::1]:8080/?").starts_with("GET / HTTP/1.1\r\nHost: [::1]:8080\r\n"));
    // Credentials in the URL add an Authorization field after the given fields.
    EXPECT_TRUE(
        head_for("http://user:pa%20ss@h/")
            .ends_with("accept-encoding: gzip\r\nAuthorization: Basic dXNlcjpwYSUyMHNz\r\n\r\n"));
    // A user without a password still gets an Authorization field.
    EXPECT_TRUE(head_for("http://ab@h/").ends_with("Authorization: Basic YWI6\r\n\r\n"));
}

}  // namespace
