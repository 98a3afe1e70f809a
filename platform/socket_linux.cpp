// The socket layer on Linux (POSIX sockets).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_headers.h"

namespace platform {

namespace {

constexpr const char* kConnectTimedOutText = "connection timed out";

// Reads errno as it is now, so it must come right after the failing call, before anything that may
// change errno.
IoError last_os_error() { return IoError::os(errno); }

// A socket handle is a descriptor here.
int fd_of(NativeSocket handle) { return static_cast<int>(handle); }

std::expected<void, IoError> set_option(int fd, int level, int name, const void* value,
                                        socklen_t size) {
    if (::setsockopt(fd, level, name, value, size) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace

std::string resolver_error_text(int code) {
    // EAI_SYSTEM means the reason is in errno rather than in the code; that is why this must run
    // right after getaddrinfo.
    if (code == EAI_SYSTEM) return os_error_text(errno);
    return ::gai_strerror(code);
}

// Self-assignment is skipped; otherwise the handle would be closed and then taken back from
// itself.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(fd_of(handle_));
        handle_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

std::expected<Socket, IoError> Socket::connect(const SocketAddress& address,
                                               std::chrono::nanoseconds wait) {
    const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
    // The socket starts non-blocking so that connect returns at once with EINPROGRESS and the wait
    // can be bounded here. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(last_os_error());
    // Owned from here on, so every early return below closes the descriptor.
    Socket socket(fd);
    if (::connect(fd, target, address.length) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(last_os_error());
        // The attempt completes in the background; wait for it against the time
        // left, so that a host that drops the attempt cannot hold us longer.
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Rounding up keeps a remainder under a millisecond from becoming a zero time-out that
            // polls without waiting: 0.3 ms left polls for 1 ms.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // A zero or negative `wait` times out here without a single poll.
            if (left.count() <= 0) {
                return std::unexpected(
                    IoError::message(IoErrorKind::TimedOut, kConnectTimedOutText));
            }
            pollfd p{fd, POLLOUT, 0};
            // poll takes an int count of milliseconds. A longer wait is taken in pieces of at most
            // 1,000,000 ms, the loop working out what is left before each one.
            int timeout = left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count());
            int ready = ::poll(&p, 1, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(last_os_error());
            }
            // A poll that ran out goes round again, where the time-left check ends the attempt.
            if (ready == 0) continue;
            int error = 0;
            socklen_t size = sizeof error;
            // Writable only says the attempt is over. SO_ERROR says how it ended; a refused
            // connection, for example, comes back as ECONNREFUSED in the error below.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                return std::unexpected(last_os_error());
            }
            if (error != 0) return std::unexpected(IoError::os(error));
            break;
        }
    }
    // Back to blocking, also after a connect that succeeded at once, so that read and write_all
    // wait rather than fail with EAGAIN.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_os_error());
    }
    return socket;
}

std::expected<void, IoError> Socket::set_nodelay(bool on) {
    int value = on ? 1 : 0;
    return set_option(fd_of(handle_), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

std::expected<void, IoError> Socket::clear_receive_timeout() {
    timeval none{};
    return set_option(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
}

std::expected<void, IoError> Socket::clear_send_timeout() {
    timeval none{};
    return set_option(fd_of(handle_), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
}

ReadResult Socket::read(std::span<std::byte> out) {
    for (;;) {
        ssize_t n = ::recv(fd_of(handle_), out.data(), out.size(), 0);
        // 0 passes through as the end of the stream; an empty `out` also gives 0.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
}

std::expected<void, IoError> Socket::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into the error EPIPE instead of a SIGPIPE
        // that would end the process.
        ssize_t n = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        // A send that took nothing while bytes remain is reported, rather than looping on it.
        if (n == 0) return std::unexpected(IoError::bare(IoErrorKind::WriteZero));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<bool, IoError> Socket::idle_and_open() {
    int flags = ::fcntl(fd_of(handle_), F_GETFL);
    if (flags < 0 || ::fcntl(fd_of(handle_), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(last_os_error());
    }
    std::byte byte;
    ssize_t n;
    do {
        n = ::recv(fd_of(handle_), &byte, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    // errno is saved before fcntl can overwrite it. The mode is put back even when the peek
    // failed.
    const int peek_error = errno;
    if (::fcntl(fd_of(handle_), F_SETFL, flags) != 0) return std::unexpected(last_os_error());
    // A waiting byte (n > 0) or the end of the stream (n == 0) both mean the connection is not
    // idle and open.
    if (n >= 0) return false;
    if (peek_error == EAGAIN || peek_error == EWOULDBLOCK) return true;
    return std::unexpected(IoError::os(peek_error));
}

}  // namespace platform
