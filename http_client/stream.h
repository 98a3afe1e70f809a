// A connected byte stream under a connection: a plain TCP socket, or (later) a
// TLS session over one.
#pragma once

#include <expected>
#include <memory>
#include <span>

#include "http_client/reader.h"
#include "platform/socket.h"

namespace http {

class Stream {
  public:
    virtual ~Stream() = default;
    virtual ReadResult read(std::span<std::byte> out) = 0;
    virtual std::expected<void, IoError> write_all(std::span<const std::byte> bytes) = 0;
    // Puts the read time-out back to none once the head has been read.
    virtual std::expected<void, IoError> clear_read_timeout() = 0;
};

class PlainStream : public Stream {
  public:
    explicit PlainStream(platform::Socket socket) : socket_(std::move(socket)) {}
    ReadResult read(std::span<std::byte> out) override { return socket_.read(out); }
    std::expected<void, IoError> write_all(std::span<const std::byte> bytes) override {
        return socket_.write_all(bytes);
    }
    std::expected<void, IoError> clear_read_timeout() override {
        return socket_.clear_receive_timeout();
    }

  private:
    platform::Socket socket_;
};

}  // namespace http
