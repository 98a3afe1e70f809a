// The texts of client errors: the parts of a transport error joined by ": "
// with absent parts left out, nested errors, and status errors.
#include <gtest/gtest.h>

#include <cerrno>

#include "http_client/client_error.h"

namespace {

using http::TransportError;
using http::TransportKind;
using platform::IoError;

// A transport error renders as URL, kind name, message, then source, joined by ": ", with each
// absent part dropped. The source may be an IoError or a plain string, as the BadUrl case shows.
TEST(ClientErrorText, TransportErrorPartsInOrderAbsentOnesLeftOut) {
    EXPECT_EQ(
        http::render(TransportError{TransportKind::ConnectionFailed, "Connect error",
                                    "http://127.0.0.1:8112/report.txt", IoError::os(ECONNREFUSED)}),
        "http://127.0.0.1:8112/report.txt: Connection Failed: Connect error: "
        "Connection refused (os error 111)");
    EXPECT_EQ(http::render(TransportError{TransportKind::TooManyRedirects,
                                          "reached max redirects (5)", "http://a/", std::nullopt}),
              "http://a/: Too Many Redirects: reached max redirects (5)");
    // With neither message nor URL, the text starts at the kind name.
    EXPECT_EQ(http::render(TransportError{
                  TransportKind::NetworkError, std::nullopt, std::nullopt,
                  IoError::message(platform::IoErrorKind::UnexpectedEof, "Unexpected EOF")}),
              "Network Error: Unexpected EOF");
    EXPECT_EQ(http::render(TransportError{TransportKind::BadUrl, "Bad redirection: x:99999",
                                          "http://a/", std::string("invalid port number")}),
              "http://a/: Bad URL: Bad redirection: x:99999: invalid port number");
    // When every optional part is absent, only the kind name remains.
    EXPECT_EQ(http::render(TransportError{TransportKind::DnsFailed, std::nullopt, std::nullopt,
                                          std::nullopt}),
              "Dns Failed");
}

// Wrapping a transport error in an IoError takes the kind from its OS cause, so a reset becomes
// ConnectionReset. The outer error then renders its own kind followed by the inner error's whole
// text, which puts "Network Error" in the text twice.
TEST(ClientErrorText, NestedTransportErrorShowsTheKindTwice) {
    auto inner = http::wrap_in_io_error(TransportError{TransportKind::NetworkError,
                                                       "Error encountered in the status line",
                                                       std::nullopt, IoError::os(ECONNRESET)});
    EXPECT_EQ(inner.kind(), platform::IoErrorKind::ConnectionReset);
    EXPECT_EQ(
        http::render(TransportError{TransportKind::NetworkError, std::nullopt, "http://h/", inner}),
        "http://h/: Network Error: Network Error: Error encountered in the status line: "
        "Connection reset by peer (os error 104)");
}

// A status error names its final URL and code. With a redirect chain, only the chain's first URL
// is added in parentheses, so b does not appear.
TEST(ClientErrorText, StatusErrorNamesFinalUrlAndFirstAfterRedirect) {
    http::StatusError plain{404, "http://127.0.0.1:8112/report.txt", {}, nullptr};
    EXPECT_EQ(http::render(http::ClientError(std::move(plain))),
              "http://127.0.0.1:8112/report.txt: status code 404");
    http::StatusError redirected{500,
                                 "http://127.0.0.1:8112/c",
                                 {"http://127.0.0.1:8112/a", "http://127.0.0.1:8112/b"},
                                 nullptr};
    // Rendered directly as a StatusError here, where the plain case above went through
    // ClientError.
    EXPECT_EQ(http::render(redirected),
              "http://127.0.0.1:8112/c: status code 500 (redirected from http://127.0.0.1:8112/a)");
}

}  // namespace
