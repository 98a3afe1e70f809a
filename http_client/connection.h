// One connection of the client: a stream read through a fixed 8,192-byte
// buffer, with line reading for the response head and plain reads for the body.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "http_client/stream.h"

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

    Stream& stream() { return *stream_; }
    std::size_t buffered() const { return end_ - start_; }

  private:
    // Refills the empty buffer with one read of the stream; 0 at its end.
    ReadResult fill();

    std::unique_ptr<Stream> stream_;
    std::array<std::byte, kBufferSize> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// The body end of a connection: the connection as a Reader that owns it.
class ConnectionReader : public Reader {
  public:
    explicit ConnectionReader(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    ReadResult read(std::span<std::byte> out) override { return connection_->read(out); }

  private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace http
