// Framing of a response body: deciding from the head where the body ends, and
// the readers that stop there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "http_client/connection.h"
#include "http_client/response_head.h"

namespace http {

// The one place that decides how a body is framed and decoded: the framing
// (none, chunked, a length, or up to the close), then gzip when the
// "content-encoding" says so. The gzip header is read here, as the response
// arrives; its failure shows at the first read of the body.
std::unique_ptr<Reader> make_body_reader(ResponseHead& head,
                                         std::unique_ptr<Connection> connection);

// An unsigned 64-bit decimal number with an optional "+"; nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// A body reader that fails every read with the same error.
class FailingReader : public Reader {
  public:
    explicit FailingReader(IoError error) : error_(std::move(error)) {}
    ReadResult read(std::span<std::byte>) override { return std::unexpected(error_); }

  private:
    IoError error_;
};

}  // namespace http
