// Reading a body stage the way the body collector does (in pieces, up to a byte
// limit) into exactly-sized heap buffers, so that the sanitizer build catches a
// stage that writes past the span it was given; and a source that interrupts.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "http_client/body/reader.h"
#include "tests/support/memory_reader.h"

namespace testing_support {

// How a case's body is cut: the size of the pieces the source hands out, and
// of the reads made of the stage under test.
struct Split {
    const char* name;
    std::size_t source_step;
    std::size_t read_step;
};

// Every decoder case runs whole, byte by byte, in uneven pieces, and in small
// pieces that arrive into large reads (where a stage may read straight into
// the caller's buffer).
inline constexpr Split kSplits[] = {
    {"whole", SIZE_MAX, 65536},
    {"byte by byte", 1, 1},
    {"uneven", 5, 7},
    {"small pieces, large reads", 3, 65536},
};

// Everything a stage delivered, and the failure that ended the reading if any.
struct ReadOutcome {
    std::string bytes;
    std::optional<platform::IoError> error;

    // The failure's text as a failure line would show it; empty without one.
    std::string error_text() const { return error ? platform::render(*error) : std::string(); }
};

// Reads `reader` in pieces of at most `step` bytes until it ends, fails, or
// `limit` bytes have been delivered.
inline ReadOutcome read_outcome(http::Reader& reader, std::size_t step,
                                std::size_t limit = SIZE_MAX) {
    ReadOutcome outcome;
    std::size_t buffer_size = 0;
    std::unique_ptr<std::byte[]> buffer;
    while (outcome.bytes.size() < limit) {
        const std::size_t want = std::min(step, limit - outcome.bytes.size());
        if (want != buffer_size) {
            buffer = std::make_unique_for_overwrite<std::byte[]>(want);
            buffer_size = want;
        }
        auto n = reader.read(std::span(buffer.get(), want));
        if (!n) {
            outcome.error = n.error();
            break;
        }
        if (*n == 0) break;
        // A stage that claims more than it was given room for is broken beyond testing.
        if (*n > want) std::abort();
        outcome.bytes.append(reinterpret_cast<const char*>(buffer.get()), *n);
    }
    return outcome;
}

// Builds a stage with `make` over an in-memory source of `body` and reads it
// as read_outcome does.
template <typename MakeStage>
ReadOutcome decode_with(const MakeStage& make, std::string_view body, const Split& split,
                        std::optional<platform::IoError> error_at_end = std::nullopt,
                        std::size_t limit = SIZE_MAX) {
    auto stage =
        make(std::make_unique<MemoryReader>(body, split.source_step, std::move(error_at_end)));
    return read_outcome(*stage, split.read_step, limit);
}

}  // namespace testing_support
