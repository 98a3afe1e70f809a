// One exchange on a connection: the request head goes out in one write, the
// response head comes back through the connection's buffer.
#pragma once

#include <expected>
#include <string_view>

#include "http_client/transport/connection.h"
#include "http_client/transport/transport_error.h"
#include "http_client/wire/response_head.h"

namespace http {

struct ExchangeFailure {
    TransportError error;  // carries no URL
    // The connection was reused and failed as an idle connection that the
    // service had already closed would: the head could not be written, or the
    // head's reading was reset, aborted, or ended where a line should begin.
    // The request may then go once more on a new connection.
    bool reused_connection_dropped = false;
};

// Writes `request_head` and reads the response head. `reused` says that the
// connection carried a request before.
std::expected<ResponseHead, ExchangeFailure> exchange(Connection& connection,
                                                      std::string_view request_head, bool reused);

}  // namespace http
