// The connect step. A literal address is the only one tried and needs no
// look-up; a name is looked up, and with several addresses each attempt gets
// half of the time left so that one dead address cannot use it all.
#include "http_client/connector.h"

namespace http {

namespace {

constexpr std::string_view kConnectErrorText = "Connect error";
constexpr std::string_view kDeadlinePassedText = "timed out reading response";
constexpr std::string_view kResolvePrefix = "resolve dns name '";
constexpr std::string_view kNoAddressPrefix = "No ip address for ";

}  // namespace

std::expected<std::unique_ptr<Connection>, TransportError> open_connection(
    const Url& url, platform::Deadline deadline) {
    std::string host(url.host());
    std::string host_and_port = host + ":" + std::to_string(url.port_or_default().value_or(0));
    std::vector<platform::SocketAddress> addresses;
    if (auto literal = platform::parse_socket_address(host_and_port)) {
        addresses.push_back(*literal);
    } else {
        auto found = platform::resolve(host, url.port_or_default().value_or(0));
        if (!found) {
            return std::unexpected(transport_error(
                TransportKind::DnsFailed, std::string(kResolvePrefix) + host_and_port + "'",
                std::move(found.error())));
        }
        if (found->empty()) {
            return std::unexpected(transport_error(
                TransportKind::DnsFailed, std::string(kNoAddressPrefix) + host, std::nullopt));
        }
        addresses = std::move(*found);
    }

    std::optional<IoError> last_error;
    for (const auto& address : addresses) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::unexpected(transport_error(
                TransportKind::NetworkError, std::nullopt,
                IoError::message(IoErrorKind::TimedOut, std::string(kDeadlinePassedText))));
        }
        std::chrono::nanoseconds wait = deadline - now;
        if (addresses.size() > 1) wait /= 2;
        auto socket = platform::Socket::connect(address, wait);
        if (!socket) {
            last_error = std::move(socket.error());
            continue;
        }
        // TCP_NODELAY on, then no receive and no send time-out.
        std::expected<void, IoError> set = socket->set_nodelay(true);
        if (set) set = socket->clear_receive_timeout();
        if (set) set = socket->clear_send_timeout();
        if (!set) {
            return std::unexpected(
                transport_error(TransportKind::NetworkError, std::nullopt, set.error()));
        }
        return std::make_unique<Connection>(std::make_unique<PlainStream>(std::move(*socket)));
    }
    // There was at least one address, and every attempt left its error here.
    return std::unexpected(transport_error(TransportKind::ConnectionFailed,
                                           std::string(kConnectErrorText), Cause(*last_error)));
}

}  // namespace http
