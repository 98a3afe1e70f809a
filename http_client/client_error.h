// The client's report of a failed perform step: a transport error, or a status
// error that carries the response with a status of 400 or more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "http_client/body/reader.h"
#include "http_client/transport/transport_error.h"

namespace http {

// A response with a status of 400 or more. It keeps the response's body reader
// (and so its connection) until the error is released; the body is never read.
struct StatusError {
    std::uint16_t status;
    std::string url;                        // the URL of the request that got it
    std::vector<std::string> earlier_urls;  // URLs answered by a followed redirect
    std::unique_ptr<Reader> body;
};

using ClientError = std::variant<TransportError, StatusError>;

std::string render(const StatusError& error);
std::string render(const ClientError& error);

}  // namespace http
