// The transport error of the client: every failure of a request short of a
// status error, as a kind with an optional message, URL and underlying error.
// Its text is built in transport_error.cpp and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/io_error.h"

namespace http {

using platform::IoError;
using platform::IoErrorKind;

enum class TransportKind {
    BadUrl,            // "Bad URL"
    UnknownScheme,     // "Unknown Scheme"
    DnsFailed,         // "Dns Failed"
    ConnectionFailed,  // "Connection Failed"
    TooManyRedirects,  // "Too Many Redirects"
    BadStatus,         // "Bad Status"
    BadHeader,         // "Bad Header"
    NetworkError,      // "Network Error"
};

// What lies under a transport error: an I/O error, or the plain text of another
// layer's error (the URL parser's reason, the resolver's or the TLS layer's text).
using Cause = std::variant<IoError, std::string>;

struct TransportError {
    TransportKind kind;
    std::optional<std::string> message;
    std::optional<std::string> url;
    std::optional<Cause> cause;

    TransportError with_url(std::string text) && {
        url = std::move(text);
        return std::move(*this);
    }
};

// A transport error without a URL yet: the client names the URL the fetch
// started with once the error reaches it.
inline TransportError transport_error(TransportKind kind, std::optional<std::string> message,
                                      std::optional<Cause> cause = std::nullopt) {
    return TransportError{kind, std::move(message), std::nullopt, std::move(cause)};
}

std::string render(const TransportError& error);

// A transport error carried inside an I/O error, as when a read of the head fails.
IoError wrap_in_io_error(TransportError error);

}  // namespace http
