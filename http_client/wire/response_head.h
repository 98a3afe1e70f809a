// Reading and checking the head of a response: the status line and the field
// lines, read through the connection's buffer with their limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/transport/connection.h"
#include "http_client/transport/transport_error.h"

namespace http {

// A line of the head may hold this many bytes, its line end included.
inline constexpr std::size_t kMaxHeadLineBytes = 102400;
// A head may hold this many fields; one more fails the response.
inline constexpr std::size_t kMaxFields = 100;

struct Field {
    std::string name;
    // The trimmed value, present only when it is usable: tab and 0x20 to 0x7E.
    std::optional<std::string> value;
};

struct ResponseHead {
    std::string version;
    std::uint16_t status = 0;
    std::string reason;
    std::vector<Field> fields;

    // The first field of that name (ASCII case ignored) decides: its usable
    // value, or nothing when it has none.
    std::optional<std::string_view> lookup(std::string_view name) const;
    // Drops every field of that name (ASCII case ignored).
    void remove(std::string_view name);
};

// Reads the status line and the fields up to the empty line. The error carries
// no URL; the caller adds it.
std::expected<ResponseHead, TransportError> read_response_head(Connection& connection);

// Whether the service lets the connection carry another request: for HTTP/1.0
// only with "connection: keep-alive", for any other version unless it says
// "connection: close" (values in any ASCII case).
bool allows_reuse(const ResponseHead& head);

}  // namespace http
