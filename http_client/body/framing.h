// Framing of a response body: deciding from the head where the body ends, and
// the readers that stop there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "http_client/body/reader.h"
#include "http_client/transport/connection.h"
#include "http_client/wire/response_head.h"

namespace http {

// Where a body ends, as its head says.
enum class Framing {
    None,        // 204 and 304: no body at all
    Chunked,     // a "transfer-encoding" is named (HTTP/1.0 aside)
    Length,      // "content-length" gives the number of bytes
    UntilClose,  // the body runs until the service closes the connection
};

struct BodyFraming {
    Framing framing;
    std::uint64_t length = 0;  // for Framing::Length
};

// No body for 204 and 304; then chunked when the version is not "HTTP/1.0" and
// a "transfer-encoding" has a value; then a usable "content-length"; else
// until the close.
BodyFraming framing_of(const ResponseHead& head);

// The one place that decides how a body is framed and decoded: the framing,
// then gzip when the "content-encoding" says so. The gzip header is read here,
// as the response arrives; its failure shows at the first read of the body.
std::unique_ptr<Reader> make_body_reader(ResponseHead& head,
                                         std::unique_ptr<Connection> connection);

// An unsigned 64-bit decimal number with an optional "+"; nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// What a body that runs until the close reports when the close was not an
// orderly one (a TLS peer that never said it was done): it may be cut short.
inline constexpr std::string_view kUncleanCloseText =
    "connection closed without TLS close_notify; the body may be cut short";

}  // namespace http
