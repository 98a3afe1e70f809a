// The client's errors: a transport error (kind, optional message, URL and
// underlying error) or a status error carrying the response. Their texts are
// built in error.cpp and nowhere else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http_client/reader.h"

namespace http {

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

// A response with a status of 400 or more. It keeps the response's body reader
// (and so its connection) until the error is released; the body is never read.
struct StatusError {
    std::uint16_t status;
    std::string url;                        // the URL of the request that got it
    std::vector<std::string> earlier_urls;  // URLs answered by a followed redirect
    std::unique_ptr<Reader> body;
};

using ClientError = std::variant<TransportError, StatusError>;

// A transport error without a URL yet: the client names the URL the fetch
// started with once the error reaches it.
inline TransportError transport_error(TransportKind kind, std::optional<std::string> message,
                                      std::optional<Cause> cause = std::nullopt) {
    return TransportError{kind, std::move(message), std::nullopt, std::move(cause)};
}

std::string render(const TransportError& error);
std::string render(const StatusError& error);
std::string render(const ClientError& error);

// A transport error carried inside an I/O error, as when a read of the head fails.
IoError wrap_in_io_error(TransportError error);

}  // namespace http
