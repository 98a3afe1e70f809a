// One connection of the client: a stream read through a fixed 8,192-byte
// buffer, with line reading for the response head and plain reads for the body.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "http_client/transport/stream.h"

namespace http {

class Connection {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    explicit Connection(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

    // Appends bytes to `line` up to and including the first line feed, but no
    // more than `limit` bytes. Returns how many bytes were taken: fewer than
    // `limit` without a line feed at the end means the stream ended.
    std::expected<std::size_t, IoError> read_line(std::string& line, std::size_t limit);

    // Buffered bytes first; a read into a span at least as large as the buffer
    // goes to the stream directly once the buffer is empty.
    ReadResult read(std::span<std::byte> out);

    std::expected<void, IoError> write_all(std::span<const std::byte> bytes) {
        return stream_->write_all(bytes);
    }

    // Bytes read from the stream but not taken yet.
    std::size_t buffered() const { return end_ - start_; }
    // Drops `count` buffered bytes (at most buffered()).
    void consume(std::size_t count) { start_ += count; }

    // Whether this idle connection can carry another request: nothing of the
    // last response may be left over, and the stream must be open and quiet.
    std::expected<bool, IoError> idle_and_open() {
        if (buffered() != 0) return false;
        return stream_->idle_and_open();
    }
    bool ended_cleanly() const { return stream_->ended_cleanly(); }

  private:
    // Refills the empty buffer with one read of the stream; 0 at its end.
    ReadResult fill();

    std::unique_ptr<Stream> stream_;
    std::array<std::byte, kBufferSize> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace http
