// The texts of I/O errors as they appear in a failure line.
#include "platform/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using platform::IoError;
using platform::IoErrorKind;

// Its render() text is what a wrapped IoError shows, so the check on IoError::wrap sees only the
// inner error's text.
struct Inner : platform::WrappedError {
    std::string render() const override { return "inner text"; }
};

// An OS error renders as the system's message for the code, then " (os error N)"; a message error
// renders only its text; each bare kind has a fixed text of its own.
TEST(IoErrorText, EachFormRendersItsOwnText) {
    EXPECT_EQ(render(IoError::os(ECONNREFUSED)), "Connection refused (os error 111)");
    EXPECT_EQ(render(IoError::os(EPIPE)), "Broken pipe (os error 32)");
    EXPECT_EQ(render(IoError::message(IoErrorKind::Other, "Unexpected EOF")), "Unexpected EOF");
    EXPECT_EQ(render(IoError::wrap(IoErrorKind::Other, std::make_shared<Inner>())), "inner text");
    EXPECT_EQ(render(IoError::bare(IoErrorKind::UnexpectedEof)), "unexpected end of file");
    EXPECT_EQ(render(IoError::bare(IoErrorKind::OutOfMemory)), "out of memory");
    EXPECT_EQ(render(IoError::bare(IoErrorKind::WriteZero)), "failed to write whole buffer");
}

// IoError::os maps the errno value to a kind and also keeps the raw code, which os_code() returns.
TEST(IoErrorText, OsErrorKeepsKindAndCode) {
    auto e = IoError::os(ECONNRESET);
    EXPECT_EQ(e.kind(), IoErrorKind::ConnectionReset);
    EXPECT_EQ(e.os_code(), ECONNRESET);
    EXPECT_EQ(IoError::os(ETIMEDOUT).kind(), IoErrorKind::TimedOut);
    EXPECT_EQ(IoError::os(EINTR).kind(), IoErrorKind::Interrupted);
}

// A code with no known message, or a negative one, still ends with the suffix.
TEST(IoErrorText, UnknownCodeStillEndsWithTheCode) {
    auto text = platform::os_error_text(4242);
    EXPECT_TRUE(text.ends_with(" (os error 4242)")) << text;
    EXPECT_TRUE(platform::os_error_text(-3).ends_with(" (os error -3)"));
}

}  // namespace
