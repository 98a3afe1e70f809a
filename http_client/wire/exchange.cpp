// One exchange, and which of its failures on a reused connection mean that the
// service had closed that connection before the request reached it.
#include "http_client/wire/exchange.h"

#include <span>

namespace http {

namespace {

// A reset, or an end before a line of the head began (reported as aborted).
bool dropped_while_reading(const TransportError& error) {
    if (error.kind != TransportKind::NetworkError || !error.cause) return false;
    const auto* io = std::get_if<IoError>(&*error.cause);
    return io != nullptr && (io->kind() == IoErrorKind::ConnectionReset ||
                             io->kind() == IoErrorKind::ConnectionAborted);
}

}  // namespace

std::expected<ResponseHead, ExchangeFailure> exchange(Connection& connection,
                                                      std::string_view request_head, bool reused) {
    auto sent = connection.write_all(std::as_bytes(std::span(request_head)));
    if (!sent) {
        return std::unexpected(ExchangeFailure{
            transport_error(TransportKind::NetworkError, std::nullopt, std::move(sent.error())),
            reused});
    }
    auto head = read_response_head(connection);
    if (!head) {
        const bool dropped = reused && dropped_while_reading(head.error());
        return std::unexpected(ExchangeFailure{std::move(head.error()), dropped});
    }
    return std::move(*head);
}

}  // namespace http
