// TLS on a connected socket, for an https target: the server name check, the
// handshake with the process's TLS configuration, and the TLS stream that a
// connection then reads through its buffer like a plain one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "http_client/transport/stream.h"
#include "http_client/transport/transport_error.h"
#include "platform/socket.h"

namespace http {

// Whether `name` is a DNS name a server certificate can be checked against
// and a server name indication can carry: 1 to 253 bytes (one trailing dot
// allowed and not counted), labels of 1 to 63 letters, digits, "-" and "_"
// separated by single dots, no label beginning or ending with "-".
bool is_dns_name(std::string_view name);

// Sets up TLS for `host` (as the URL writes it: an IPv6 address in brackets)
// and `port` on `socket`, and runs the handshake to its end, blocking and
// without a time limit. The error carries no URL.
std::expected<std::unique_ptr<Stream>, TransportError> start_tls(platform::Socket socket,
                                                                 std::string_view host,
                                                                 std::uint16_t port);

}  // namespace http
