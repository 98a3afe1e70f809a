// The one interface through which every stage of a response body pulls bytes
// from the stage below it: the connection, a framing, a decoder.
#pragma once

#include <span>

#include "platform/io_error.h"

namespace http {

using platform::IoError;
using platform::IoErrorKind;
using platform::ReadResult;

// read() fills the front of `out` and gives the count; 0 means the body has
// ended (or `out` was empty). It blocks until it has at least one byte, the
// end or a failure. A failure is never an interruption: the socket layer
// repeats interrupted calls, so no stage above it retries anything, and a
// failure a stage passes up is final.
class Reader {
  public:
    virtual ~Reader() = default;
    virtual ReadResult read(std::span<std::byte> out) = 0;
};

}  // namespace http
