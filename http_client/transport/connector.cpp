// The connect step. A literal address is the only one tried and needs no
// look-up; a name is looked up, and with several addresses each attempt gets
// half of the time left so that one dead address cannot use it all.
#include "http_client/transport/connector.h"

#include "http_client/transport/tls.h"

namespace http {

namespace {

constexpr std::string_view kConnectErrorText = "Connect error";
constexpr std::string_view kDeadlinePassedText = "timed out reading response";
constexpr std::string_view kResolvePrefix = "resolve dns name '";
constexpr std::string_view kNoAddressPrefix = "No ip address for ";

// For an attempt that would start at or after the deadline.
TransportError deadline_passed() {
    return transport_error(
        TransportKind::NetworkError, std::nullopt,
        IoError::message(IoErrorKind::TimedOut, std::string(kDeadlinePassedText)));
}

}  // namespace

// Built once on first use; each function only forwards to the platform layer or the steady clock.
const ConnectSystem& system_connect() {
    static const ConnectSystem system{
        [] { return ConnectSystem::Clock::now(); },
        [](const std::string& host, std::uint16_t port) { return platform::resolve(host, port); },
        [](const platform::SocketAddress& address, std::chrono::nanoseconds wait) {
            return platform::Socket::connect(address, wait);
        },
    };
    return system;
}

// For 3.4 s: whole is 3 s, and 3 s / 2 truncates to 1 s. The odd second adds 500 ms, and half of
// the 0.4 s remainder adds 0.2 s, giving 1.7 s.
std::chrono::nanoseconds half_of(std::chrono::nanoseconds wait) {
    using namespace std::chrono;
    const auto whole = duration_cast<seconds>(wait);
    const auto nanos = wait - whole;
    nanoseconds half = whole / 2;
    if (whole.count() % 2 != 0) half += 500ms;
    return half + nanos / 2;
}

std::expected<platform::Socket, TransportError> connect_tcp(std::string_view host,
                                                            std::uint16_t port,
                                                            platform::Deadline deadline,
                                                            const ConnectSystem& system) {
    std::vector<platform::SocketAddress> addresses;
    // A literal address skips the resolver, so a DnsFailed error can only come from a name.
    if (auto literal = platform::literal_address(host, port)) {
        addresses.push_back(*literal);
    } else {
        std::string name(host);
        auto found = system.resolve(name, port);
        if (!found) {
            return std::unexpected(transport_error(
                TransportKind::DnsFailed,
                std::string(kResolvePrefix) + name + ":" + std::to_string(port) + "'",
                std::move(found.error())));
        }
        // An empty answer is its own error, so the loop below always has at least one address. If
        // the loop ends, every attempt has failed and `last_error` holds a value.
        if (found->empty()) {
            return std::unexpected(transport_error(
                TransportKind::DnsFailed, std::string(kNoAddressPrefix) + name, std::nullopt));
        }
        addresses = std::move(*found);
    }

    std::optional<IoError> last_error;
    for (const auto& address : addresses) {
        auto now = system.now();
        // Time spent on earlier attempts shrinks later waits. With 10 s left and two addresses,
        // the first gets 5 s; if it fails only then, the second gets half of the 5 s left, 2.5 s.
        if (now >= deadline) return std::unexpected(deadline_passed());
        std::chrono::nanoseconds wait = deadline - now;
        if (addresses.size() > 1) wait = half_of(wait);
        auto socket = system.attempt(address, wait);
        if (!socket) {
            last_error = std::move(socket.error());
            continue;
        }
        // TCP_NODELAY on, then no receive and no send time-out: set once, here.
        std::expected<void, IoError> set = socket->set_nodelay(true);
        // Each setting runs only if the one before it succeeded. The first failure ends the
        // connect with NetworkError, and the socket is dropped.
        if (set) set = socket->clear_receive_timeout();
        if (set) set = socket->clear_send_timeout();
        if (!set) {
            return std::unexpected(
                transport_error(TransportKind::NetworkError, std::nullopt, set.error()));
        }
        return std::move(*socket);
    }
    // There was at least one address, and every attempt left its error here.
    return std::unexpected(transport_error(TransportKind::ConnectionFailed,
                                           std::string(kConnectErrorText), Cause(*last_error)));
}

std::expected<std::unique_ptr<Connection>, TransportError> open_connection(
    const Endpoint& endpoint, platform::Deadline deadline) {
    // Uses the real system through the default argument.
    auto socket = connect_tcp(endpoint.host, endpoint.port, deadline);
    if (!socket) return std::unexpected(std::move(socket.error()));
    // Anything but Http goes through TLS, with the host as the URL writes it.
    if (endpoint.scheme == Scheme::Http) {
        return std::make_unique<Connection>(std::make_unique<PlainStream>(std::move(*socket)));
    }
    auto stream = start_tls(std::move(*socket), endpoint.host, endpoint.port);
    if (!stream) return std::unexpected(std::move(stream.error()));
    return std::make_unique<Connection>(std::move(*stream));
}

}  // namespace http
