// The I/O error of the program: an operating-system error, an error made with a
// message, an error wrapping another error, or a bare kind. Its text is built by
// render() and nowhere else.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// What sort of failure an I/O error is; decides retries and how a stage reacts,
// never the text (except for bare kinds, whose text is the kind's description).
enum class IoErrorKind {
    Other,
    UnexpectedEof,  // "unexpected end of file"
    OutOfMemory,    // "out of memory"
    TimedOut,       // "timed out"
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    BrokenPipe,
    Interrupted,
    WouldBlock,
    InvalidData,
    WriteZero,  // "failed to write whole buffer"
};

// Another layer's error carried inside an I/O error (for instance a client error).
class WrappedError {
  public:
    virtual ~WrappedError() = default;
    virtual std::string render() const = 0;
};

class IoError {
  public:
    // An operating-system error; its kind follows from the code.
    static IoError os(int code);
    static IoError message(IoErrorKind kind, std::string text);
    static IoError wrap(IoErrorKind kind, std::shared_ptr<const WrappedError> inner);
    static IoError bare(IoErrorKind kind);

    IoErrorKind kind() const { return kind_; }
    std::optional<int> os_code() const { return os_code_; }
    const WrappedError* wrapped() const { return wrapped_.get(); }

  private:
    IoError(IoErrorKind kind) : kind_(kind) {}

    IoErrorKind kind_;
    std::optional<int> os_code_;
    std::optional<std::string> message_;
    std::shared_ptr<const WrappedError> wrapped_;

    friend std::string render(const IoError& error);
};

// Bytes read into the front of a buffer, 0 at the end of the stream (or for an
// empty buffer), or the failure of the read.
using ReadResult = std::expected<std::size_t, IoError>;

// The text of an I/O error, as it appears in a failure line: the system's
// message with " (os error N)", the message alone, the wrapped error's text,
// or the description of a bare kind. The kind itself is never shown.
std::string render(const IoError& error);

// The system's message text for an error code, then " (os error N)".
std::string os_error_text(int code);

// The kind an operating-system error code stands for.
IoErrorKind kind_of_os_error(int code);

// The system's own words for an error code, as the system gives them (line
// ends included); each system has its own source of them.
std::string system_error_message(int code);

}  // namespace platform
