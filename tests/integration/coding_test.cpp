// Chunked and gzip bodies through the fetch routine: which coding is chosen,
// and the exact texts of their failures.
#include <gtest/gtest.h>

#include "app/fetch.h"
#include "tests/support/deflate.h"
#include "tests/support/expected_text.h"
#include "tests/support/fetch_text.h"
#include "tests/support/scripted_server.h"

namespace {

using testing_support::fetch_text;
using testing_support::Script;
using testing_support::ScriptedServer;

// `data` as one gzip member, made by zlib's own gzip writer.
std::string gzip(std::string_view data) {
    // Best speed is enough: each case only needs a member that zlib writes and the fetch routine
    // inflates back to `data`, and the level has no bearing on what is decoded.
    return testing_support::zlib_deflate(data, testing_support::kZlibGzip, Z_BEST_SPEED);
}

// Frames `data` as chunks of at most 7 bytes, each preceded by its size in hex, then the zero-size
// last chunk with an empty trailer; "quorl_bucket" (12 bytes) becomes
// "7\r\nquorl_b\r\n5\r\nucket\r\n0\r\n\r\n", and empty data gives only "0\r\n\r\n".
std::string chunked(std::string_view data) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < data.size(); at += 7) {
        auto piece = data.substr(at, 7);
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

// `name` becomes the test's name through the generator at the end of INSTANTIATE_TEST_SUITE_P, so
// it may hold only letters, digits and underscores.
struct Case {
    const char* name;
    std::string response;
    std::string expected;  // "{url}" stands for the fetched URL
};

class CodingCases : public testing::TestWithParam<Case> {};

TEST_P(CodingCases, ExactOutcome) {
    ScriptedServer server({Script().await_head().send(GetParam().response).close()});
    std::string url = server.url("/health");
    EXPECT_EQ(fetch_text(url), testing_support::with_url(GetParam().expected, url));
}

// Built once and shared by the gzip cases; bad_trailer and the chunked case work on copies of it.
const std::string kCoded = gzip("quorl_bucket is here");

std::string with_length(std::string_view fields, std::string_view body) {
    return "HTTP/1.1 200 OK\r\n" + std::string(fields) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string bad_trailer() {
    std::string coded = kCoded;
    // A gzip member ends with an 8-byte trailer, the CRC-32 then the length; flipping a bit in the
    // CRC's first byte leaves the deflate data whole, so only the checksum check can fail.
    coded[coded.size() - 8] ^= 1;
    return coded;
}

// Among the cases: chunked framing beats a Content-Length of 3; HTTP/1.0 ignores Transfer-Encoding
// and reads the raw chunk text until close; Content-Encoding matches only lowercase gzip or
// x-gzip, with surrounding blanks trimmed; bytes after a complete gzip member, as in "trailing",
// are dropped; and a Content-Length that promises the whole member but delivers 15 bytes fails as
// a short body.
INSTANTIATE_TEST_SUITE_P(
    Codings, CodingCases,
    testing::Values(
        Case{"chunked",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("quorl_bucket"),
             "200 quorl_bucket"},
        Case{"chunked_wins_over_length",
             "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: identity\r\n\r\n" +
                 chunked("quorl_bucket"),
             "200 quorl_bucket"},
        Case{"http10_ignores_transfer_encoding",
             "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nALIVE", "200 5\r\nALIVE"},
        Case{"chunk_size_not_hex",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nALIVE\r\n0\r\n\r\n",
             "read body from {url}: Error while decoding chunks"},
        Case{"chunked_closed_before_last_chunk",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nALIVE\r\n",
             "read body from {url}: Error while decoding chunks"},
        Case{"gzip_with_length", with_length("Content-Encoding: gzip\r\n", kCoded),
             "200 quorl_bucket is here"},
        Case{"x_gzip_with_blanks", with_length("Content-Encoding:   x-gzip  \r\n", kCoded),
             "200 quorl_bucket is here"},
        Case{"gzip_chunked",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
                 chunked(kCoded),
             "200 quorl_bucket is here"},
        Case{"gzip_until_close",
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + kCoded + "trailing",
             "200 quorl_bucket is here"},
        Case{"capital_gzip_is_not_decoded", with_length("Content-Encoding: GZIP\r\n", "ALIVE"),
             "200 ALIVE"},
        Case{"gzip_bad_trailer", with_length("Content-Encoding: gzip\r\n", bad_trailer()),
             "read body from {url}: corrupt gzip stream does not have a matching checksum"},
        Case{"gzip_empty_body", with_length("Content-Encoding: gzip\r\n", ""),
             "read body from {url}: unexpected end of file"},
        Case{"gzip_bad_header", with_length("Content-Encoding: gzip\r\n", "ALIVE and well"),
             "read body from {url}: invalid gzip header"},
        Case{"gzip_cut_by_length",
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(kCoded.size()) + "\r\n\r\n" + kCoded.substr(0, 15),
             "read body from {url}: response body closed before all bytes were read"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// 64 MiB of one byte deflates to a small body with a small Content-Length, so only the limit on
// decoded bytes can stop it, and the failure text is the same as for an oversized plain body.
TEST(Coding, GzipBombStopsAtTheBodyLimit) {
    std::string bomb = gzip(std::string(64 * 1024 * 1024, 'a'));
    ScriptedServer server(
        {Script().await_head().send(with_length("Content-Encoding: gzip\r\n", bomb)).close()});
    EXPECT_EQ(fetch_text(server.url("/")),
              "read body from " + server.url("/") + ": response too big to read whole");
}

}  // namespace
