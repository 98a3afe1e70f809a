// The one interface through which every stage of a response body pulls bytes
// from the stage below it: the connection, a framing, a decoder.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/io_error.h"

namespace http {

using platform::IoError;
using platform::IoErrorKind;

// Bytes read into the front of the span; 0 means the stream has ended (or the
// span was empty).
using ReadResult = std::expected<std::size_t, IoError>;

class Reader {
  public:
    virtual ~Reader() = default;
    virtual ReadResult read(std::span<std::byte> out) = 0;
};

}  // namespace http
