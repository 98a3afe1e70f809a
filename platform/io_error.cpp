// Building and rendering I/O errors; every bare-kind description lives here.
#include "platform/io_error.h"

#include <string_view>

namespace platform {

namespace {

constexpr const char* kUnexpectedEofText = "unexpected end of file";
constexpr const char* kOutOfMemoryText = "out of memory";
constexpr const char* kWriteZeroText = "failed to write whole buffer";

// Other, and any value outside the listed kinds, fall through to "other error".
const char* describe(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::UnexpectedEof:
            return kUnexpectedEofText;
        case IoErrorKind::OutOfMemory:
            return kOutOfMemoryText;
        case IoErrorKind::TimedOut:
            return "timed out";
        case IoErrorKind::ConnectionRefused:
            return "connection refused";
        case IoErrorKind::ConnectionReset:
            return "connection reset";
        case IoErrorKind::ConnectionAborted:
            return "connection aborted";
        case IoErrorKind::BrokenPipe:
            return "broken pipe";
        case IoErrorKind::Interrupted:
            return "operation interrupted";
        case IoErrorKind::WouldBlock:
            return "operation would block";
        case IoErrorKind::InvalidData:
            return "invalid data";
        case IoErrorKind::WriteZero:
            return kWriteZeroText;
        case IoErrorKind::Other:
            break;
    }
    return "other error";
}

}  // namespace

// Only the code is kept; its text is looked up from the system each time the error is rendered.
IoError IoError::os(int code) {
    IoError e(kind_of_os_error(code));
    e.os_code_ = code;
    return e;
}

IoError IoError::message(IoErrorKind kind, std::string text) {
    IoError e(kind);
    e.message_ = std::move(text);
    return e;
}

// A wrap with an empty pointer leaves nothing to render but the kind's description.
IoError IoError::wrap(IoErrorKind kind, std::shared_ptr<const WrappedError> inner) {
    IoError e(kind);
    e.wrapped_ = std::move(inner);
    return e;
}

IoError IoError::bare(IoErrorKind kind) { return IoError(kind); }

std::string os_error_text(int code) {
    // A system text "Text.\r\n" for code 5 becomes "Text. (os error 5)".
    std::string out = system_error_message(code);
    // The system text is quoted as it is, except for white space at its end.
    while (!out.empty() &&
           std::string_view(" \t\n\f\r").find(out.back()) != std::string_view::npos) {
        out.pop_back();
    }
    out += " (os error ";
    out += std::to_string(code);
    out += ')';
    return out;
}

std::string render(const IoError& error) {
    // One source decides, in this order: system code, message, wrapped error, then the bare kind;
    // each factory sets at most one of them.
    if (error.os_code_) return os_error_text(*error.os_code_);
    if (error.message_) return *error.message_;
    if (error.wrapped_) return error.wrapped_->render();
    return describe(error.kind_);
}

}  // namespace platform
