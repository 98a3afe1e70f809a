// TCP sockets of the operating system: connecting with a deadline, the socket
// options the client sets, and blocking reads and writes that report OS errors.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// One address to connect to: an IPv4 or IPv6 address with its port, as the
// system's own socket address structure.
struct SocketAddress {
    alignas(8) std::array<std::byte, 128> storage{};
    std::uint32_t length = 0;

    std::uint16_t port() const;
};

// The system's handle of a socket: a descriptor on Linux, a SOCKET on Windows.
using NativeSocket = std::intptr_t;

// The address of a host written as a dotted IPv4 address or a bracketed IPv6
// address, with `port`; nothing when the host is anything else (a name, say).
std::optional<SocketAddress> literal_address(std::string_view host, std::uint16_t port);

// The stream addresses of a host name from the system resolver, in its order;
// the error text is the resolver's own.
std::expected<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                               std::uint16_t port);

class Socket {
  public:
    Socket() = default;
    explicit Socket(NativeSocket handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // Connects, waiting no longer than `wait`; a time-out gives the TimedOut
    // error "connection timed out", anything else the system's error.
    static std::expected<Socket, IoError> connect(const SocketAddress& address,
                                                  std::chrono::nanoseconds wait);

    std::expected<void, IoError> set_nodelay(bool on);
    // No receive or send time-out: reads and writes wait without limit.
    std::expected<void, IoError> clear_receive_timeout();
    std::expected<void, IoError> clear_send_timeout();

    // Bytes read into `out`; 0 at the end of the stream. This is the one place
    // where an interrupted call is repeated: no read above it ever sees one.
    ReadResult read(std::span<std::byte> out);
    // Writes every byte, repeating partial and interrupted writes.
    std::expected<void, IoError> write_all(std::span<const std::byte> bytes);

    // Whether an idle connection is still open and quiet: the socket goes
    // non-blocking for one peek of a byte and back. True when the peek would
    // block; false at the end of the stream or when a byte is waiting; an error
    // of the peek or of switching the mode comes back as the error.
    std::expected<bool, IoError> idle_and_open();

    NativeSocket native_handle() const { return handle_; }
    NativeSocket release() {
        NativeSocket handle = handle_;
        handle_ = kNoSocket;
        return handle;
    }

  private:
    static constexpr NativeSocket kNoSocket = -1;
    NativeSocket handle_ = kNoSocket;
};

}  // namespace platform
