// Opening the connection for a URL: the addresses of its host, TCP connection
// attempts against one deadline, and the socket settings of the client.
#pragma once

#include <chrono>
#include <expected>
#include <memory>

#include "http_client/connection.h"
#include "http_client/error.h"
#include "http_client/url.h"
#include "platform/socket.h"

namespace http {

inline constexpr std::chrono::seconds kConnectTimeout{30};

// Connects to the URL's host and port. The error carries no URL.
std::expected<std::unique_ptr<Connection>, TransportError> open_connection(
    const Url& url, platform::Deadline deadline);

}  // namespace http
