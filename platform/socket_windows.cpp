// The socket layer on Windows (Winsock 2).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/socket_headers.h"

namespace platform {

namespace {

constexpr const char* kConnectTimedOutText = "connection timed out";

// Winsock reports its errors through WSAGetLastError, not errno.
IoError last_os_error() { return IoError::os(::WSAGetLastError()); }

// INVALID_SOCKET is all ones, which is the header's -1 for "no socket".
SOCKET socket_of(NativeSocket handle) { return static_cast<SOCKET>(handle); }

// Winsock's setsockopt takes the value as a char pointer and its size as an int.
std::expected<void, IoError> set_option(SOCKET s, int level, int name, const void* value,
                                        int size) {
    if (::setsockopt(s, level, name, static_cast<const char*>(value), size) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

// FIONBIO sets the mode outright. Winsock offers no call to read the mode back, which is why
// idle_and_open always restores blocking.
std::expected<void, IoError> set_nonblocking(SOCKET s, bool on) {
    u_long value = on ? 1 : 0;
    if (::ioctlsocket(s, FIONBIO, &value) != 0) return std::unexpected(last_os_error());
    return {};
}

// Winsock takes lengths as int.
int capped(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

// getaddrinfo fails with a Winsock code, worded like any other.
std::string resolver_error_text(int code) { return os_error_text(code); }

// Self-assignment is skipped; otherwise the socket would be closed and then taken back from
// itself.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNoSocket) ::closesocket(socket_of(handle_));
        handle_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    if (handle_ != kNoSocket) ::closesocket(socket_of(handle_));
}

std::expected<Socket, IoError> Socket::connect(const SocketAddress& address,
                                               std::chrono::nanoseconds wait) {
    const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
    // Not inherited: a child process must not hold our connection open.
    SOCKET s = ::WSASocketW(target->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::unexpected(last_os_error());
    Socket socket(static_cast<NativeSocket>(s));
    // The socket must be non-blocking before connect, so that connect returns WSAEWOULDBLOCK at
    // once instead of waiting out the system's own time-out.
    if (auto r = set_nonblocking(s, true); !r) return std::unexpected(r.error());
    if (::connect(s, target, static_cast<int>(address.length)) != 0) {
        // A pending connect shows up here as WSAEWOULDBLOCK, where POSIX would report EINPROGRESS.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_os_error());
        // The attempt completes in the background; wait for it against the time
        // left, so that a host that drops the attempt cannot hold us longer.
        auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // select takes microseconds, and the count is rounded up so that a sub-microsecond
            // remainder still waits: 0.4 µs left gives 1 µs.
            auto left = std::chrono::ceil<std::chrono::microseconds>(
                until - std::chrono::steady_clock::now());
            // A zero or negative `wait` times out here before any select.
            if (left.count() <= 0) {
                return std::unexpected(
                    IoError::message(IoErrorKind::TimedOut, kConnectTimedOutText));
            }
            // Each select waits at most 1,000 s, so the seconds fit timeval's long. With
            // 2,500,000,000 µs left, the first piece is {1000, 0}; with 1,500,000 µs left, it is
            // {1, 500000}. The loop works out what is left each round.
            constexpr std::int64_t kLongestWait = 1'000'000'000;  // microseconds
            const std::int64_t piece = std::min<std::int64_t>(left.count(), kLongestWait);
            timeval timeout{static_cast<long>(piece / 1'000'000),
                            static_cast<long>(piece % 1'000'000)};
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // A finished attempt makes the socket writable; a failed one puts it
            // in the exception set.
            int ready = ::select(0, nullptr, &writable, &failed, &timeout);
            // An interrupted select is repeated against the time that is then left.
            if (ready == SOCKET_ERROR) {
                if (::WSAGetLastError() == WSAEINTR) continue;
                return std::unexpected(last_os_error());
            }
            // Neither set was reached in this piece; the time-left check decides whether to go on.
            if (ready == 0) continue;
            int error = 0;
            int size = sizeof error;
            // Whichever set was reached, SO_ERROR tells the outcome: a refused attempt, for
            // instance, gives WSAECONNREFUSED, and any nonzero code ends the attempt as that
            // system error.
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
                0) {
                return std::unexpected(last_os_error());
            }
            if (error != 0) return std::unexpected(IoError::os(error));
            break;
        }
    }
    // Back to blocking, as idle_and_open assumes of every socket outside connect.
    if (auto r = set_nonblocking(s, false); !r) return std::unexpected(r.error());
    return socket;
}

std::expected<void, IoError> Socket::set_nodelay(bool on) {
    BOOL value = on ? TRUE : FALSE;
    return set_option(socket_of(handle_), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

std::expected<void, IoError> Socket::clear_receive_timeout() {
    DWORD none = 0;
    return set_option(socket_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
}

std::expected<void, IoError> Socket::clear_send_timeout() {
    DWORD none = 0;
    return set_option(socket_of(handle_), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
}

ReadResult Socket::read(std::span<std::byte> out) {
    for (;;) {
        // Each call asks for at most INT_MAX bytes, so a larger `out` is only partly filled by one
        // read.
        int n =
            ::recv(socket_of(handle_), reinterpret_cast<char*>(out.data()), capped(out.size()), 0);
        if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
        if (::WSAGetLastError() != WSAEINTR) return std::unexpected(last_os_error());
    }
}

std::expected<void, IoError> Socket::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // Capping to INT_MAX is harmless here: the loop sends whatever a capped call left over in
        // further rounds.
        int n = ::send(socket_of(handle_), reinterpret_cast<const char*>(bytes.data()),
                       capped(bytes.size()), 0);
        if (n == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEINTR) continue;
            return std::unexpected(last_os_error());
        }
        // A send that took nothing while bytes remain is reported, rather than looping on it.
        if (n == 0) return std::unexpected(IoError::bare(IoErrorKind::WriteZero));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<bool, IoError> Socket::idle_and_open() {
    // Winsock cannot tell a socket's mode; outside connect ours is always
    // blocking, so that is the mode it goes back to.
    const SOCKET s = socket_of(handle_);
    if (auto r = set_nonblocking(s, true); !r) return std::unexpected(r.error());
    char byte;
    int n;
    do {
        n = ::recv(s, &byte, 1, MSG_PEEK);
    } while (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR);
    // The error is taken only when the peek failed. It is saved before set_nonblocking makes
    // further Winsock calls that can change it.
    const int peek_error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    if (auto r = set_nonblocking(s, false); !r) return std::unexpected(r.error());
    // A waiting byte or the end of the stream (n == 0) both give false.
    if (n != SOCKET_ERROR) return false;
    if (peek_error == WSAEWOULDBLOCK) return true;
    return std::unexpected(IoError::os(peek_error));
}

}  // namespace platform
