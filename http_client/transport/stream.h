// A connected byte stream under a connection: a plain TCP socket, or a TLS
// session over one.
#pragma once

#include <expected>
#include <span>

#include "platform/io_error.h"
#include "platform/socket.h"

namespace http {

using platform::IoError;
using platform::IoErrorKind;
using platform::ReadResult;

class Stream {
  public:
    virtual ~Stream() = default;
    // Blocks until at least one byte has come (0 at the end of the stream).
    // Never fails with an interruption: the socket layer repeats those.
    virtual ReadResult read(std::span<std::byte> out) = 0;
    virtual std::expected<void, IoError> write_all(std::span<const std::byte> bytes) = 0;
    // For an idle pooled connection: whether it can carry another request.
    // False when the peer has ended it or a byte of any kind is waiting.
    virtual std::expected<bool, IoError> idle_and_open() = 0;
    // After read() gave 0: whether the peer ended the stream in an orderly
    // way. A TLS peer that just drops the connection has not, and a body that
    // runs until the close cannot tell such an end from a cut.
    virtual bool ended_cleanly() const { return true; }
};

class PlainStream final : public Stream {
  public:
    explicit PlainStream(platform::Socket socket) : socket_(std::move(socket)) {}
    ReadResult read(std::span<std::byte> out) override { return socket_.read(out); }
    std::expected<void, IoError> write_all(std::span<const std::byte> bytes) override {
        return socket_.write_all(bytes);
    }
    std::expected<bool, IoError> idle_and_open() override { return socket_.idle_and_open(); }

  private:
    platform::Socket socket_;
};

}  // namespace http
