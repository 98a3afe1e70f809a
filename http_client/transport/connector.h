// Opening a connection to an endpoint: the addresses of its host, TCP
// connection attempts against one deadline, the socket settings of the client,
// and TLS on top for https.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/transport/connection.h"
#include "http_client/transport/endpoint.h"
#include "http_client/transport/transport_error.h"
#include "platform/socket.h"

namespace http {

// What the connect step asks of the system. The real one is the default; tests
// put their own in place to watch the order of attempts and their waits.
struct ConnectSystem {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    std::function<std::expected<std::vector<platform::SocketAddress>, std::string>(
        const std::string& host, std::uint16_t port)>
        resolve;
    std::function<std::expected<platform::Socket, IoError>(const platform::SocketAddress& address,
                                                           std::chrono::nanoseconds wait)>
        attempt;
};

const ConnectSystem& system_connect();

// Half of a wait: the whole seconds halved, 500,000,000 ns more for an odd
// second, and the nanoseconds halved.
std::chrono::nanoseconds half_of(std::chrono::nanoseconds wait);

// A TCP connection to `host` (as the URL writes it) and `port`, with TCP_NODELAY
// on and no receive or send time-out. A literal address is the only one tried
// and needs no look-up. The error carries no URL.
std::expected<platform::Socket, TransportError> connect_tcp(
    std::string_view host, std::uint16_t port, platform::Deadline deadline,
    const ConnectSystem& system = system_connect());

// The connection for a request to `endpoint`: TCP, then for https the TLS
// handshake. The error carries no URL.
std::expected<std::unique_ptr<Connection>, TransportError> open_connection(
    const Endpoint& endpoint, platform::Deadline deadline);

}  // namespace http
