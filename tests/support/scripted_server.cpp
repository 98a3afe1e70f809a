// The scripted loopback server: one thread accepts, one thread per connection
// plays its script, and every wait also watches a stop pipe so that the
// destructor never hangs on a client that keeps its connection open.
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testing_support {

namespace {

// Shared by every server of the process, so accept order can be compared across ports.
std::atomic<std::uint64_t> next_serial{1};

constexpr std::size_t kReadPiece = 4096;
constexpr std::size_t kRepeatPiece = 64 * 1024;

std::string system_reason(int code) { return std::string(std::strerror(code)); }

// One accepted socket, seen from its script: non-blocking I/O where every wait
// also ends when the server stops.
class Peer {
  public:
    Peer(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool stopped() const { return stopped_; }
    bool closed() const { return fd_ < 0; }

    // Waits for `events` on the socket; false when the server stops first.
    bool wait(short events) {
        pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN) != 0) {
                stopped_ = true;
                return false;
            }
            return true;
        }
    }

    // Appends what arrives to `pending_`; false at EOF, on an error or on stop.
    bool read_some() {
        char buffer[kReadPiece];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                pending_.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!wait(POLLIN)) return false;
        }
    }

    // The bytes up to and including the first blank line, or all that came
    // before EOF; the rest stays pending.
    std::string take_head() {
        for (;;) {
            std::size_t crlf = pending_.find("\r\n\r\n");
            std::size_t lf = pending_.find("\n\n");
            std::size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 4,
                                       lf == std::string::npos ? lf : lf + 2);
            if (end != std::string::npos) {
                std::string head = pending_.substr(0, end);
                pending_.erase(0, end);
                return head;
            }
            if (!read_some()) return std::exchange(pending_, std::string());
        }
    }

    void write_all(const char* data, std::size_t size) {
        while (size > 0 && !gone_) {
            ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n >= 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait(POLLOUT)) return;
            } else if (errno != EINTR) {
                gone_ = true;  // the client has closed or reset: later sends are moot
            }
        }
    }

    void drain_until_peer_closes() {
        while (read_some()) pending_.clear();
    }

    void pause(std::chrono::milliseconds ms) {
        pollfd stop = {stop_fd_, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + ms;
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            int n = ::poll(&stop, 1, static_cast<int>(left.count()));
            if (n > 0) {
                stopped_ = true;
                return;
            }
        }
    }

    void close_orderly() {
        ::shutdown(fd_, SHUT_WR);
        drain_until_peer_closes();
        ::close(std::exchange(fd_, -1));
    }

    void close_with_reset() {
        linger hard = {1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
    int stop_fd_;
    std::string pending_;
    bool gone_ = false;
    bool stopped_ = false;
};

}  // namespace

Script& Script::await_head() {
    steps_.push_back({Op::AwaitHead, {}});
    return *this;
}
Script& Script::send(std::string bytes) {
    steps_.push_back({Op::Send, std::move(bytes)});
    return *this;
}
Script& Script::send_repeated(char byte, std::size_t count) {
    steps_.push_back({Op::SendRepeated, {}, byte, count});
    return *this;
}
Script& Script::pause(std::chrono::milliseconds ms) {
    steps_.push_back({Op::Pause, {}, 0, 0, ms});
    return *this;
}
Script& Script::close() {
    steps_.push_back({Op::Close, {}});
    return *this;
}
Script& Script::reset() {
    steps_.push_back({Op::Reset, {}});
    return *this;
}
Script& Script::await_close() {
    steps_.push_back({Op::AwaitClose, {}});
    return *this;
}
Script& Script::close_without_notify() {
    steps_.push_back({Op::CloseWithoutNotify, {}});
    return *this;
}

struct ScriptedServer::Connection {
    int fd;
    std::uint64_t serial;
    std::vector<std::string> heads;  // guarded by the server's mutex_
    std::thread thread;
};

ScriptedServer::ScriptedServer(std::vector<Script> scripts, std::uint16_t port, std::string host)
    : scripts_(std::move(scripts)), host_(std::move(host)) {
    if (auto failed = open_listener(port); !failed.empty()) {
        ADD_FAILURE() << "ScriptedServer: " << failed;
        if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
        return;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

std::string ScriptedServer::open_listener(std::uint16_t port) {
    auto failure = [&](const char* what) {
        return std::string(what) + " " + host_ + " port " + std::to_string(port) +
               " failed: " + system_reason(errno);
    };
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return failure("pipe for");
    const bool v6 = host_.find(':') != std::string::npos;
    listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return failure("socket for");
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        ::setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, host_.c_str(), &address->sin6_addr) != 1) {
            return failure("address for");
        }
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        if (::inet_pton(AF_INET, host_.c_str(), &address->sin_addr) != 1) {
            return failure("address for");
        }
        length = sizeof *address;
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(listen_fd_, address, length) != 0) return failure("bind");
    if (::listen(listen_fd_, 64) != 0) return failure("listen on");
    if (::getsockname(listen_fd_, address, &length) != 0) return failure("getsockname of");
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return {};
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    if (stop_pipe_[1] >= 0) {
        char wake = 0;
        while (::write(stop_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
        }
    }
    if (acceptor_.joinable()) acceptor_.join();
    // Nothing accepts any more, so the list no longer changes; the lock is not
    // held while joining because the threads take it to record heads.
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection->thread.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : stop_pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

std::string ScriptedServer::url(std::string_view path_and_query) const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) +
           std::string(path_and_query);
}

std::vector<std::string> ScriptedServer::heads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& connection : connections_) {
        all.insert(all.end(), connection->heads.begin(), connection->heads.end());
    }
    return all;
}

std::vector<std::vector<std::string>> ScriptedServer::heads_by_connection() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> all;
    for (const auto& connection : connections_) all.push_back(connection->heads);
    return all;
}

std::size_t ScriptedServer::connections() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::vector<std::uint64_t> ScriptedServer::accept_serials() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> serials;
    for (const auto& connection : connections_) serials.push_back(connection->serial);
    return serials;
}

void ScriptedServer::accept_loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
        accept_pending();
    }
}

// Takes every connection the system has queued. Called by the accept thread and
// by the accessors, so that a count read after a client has connected includes
// that client even when the accept thread has not woken yet.
void ScriptedServer::accept_pending() const {
    if (listen_fd_ < 0) return;
    std::lock_guard lock(mutex_);
    while (!stopping_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: the queue is empty
        }
        std::size_t index = connections_.size();
        auto connection = std::make_unique<Connection>(Connection{fd, next_serial++, {}, {}});
        static const Script kNoSteps;
        const Script& script =
            scripts_.empty() ? kNoSteps : scripts_[std::min(index, scripts_.size() - 1)];
        Connection* raw = connection.get();
        connection->thread = std::thread([this, raw, &script] { serve(*raw, script); });
        connections_.push_back(std::move(connection));
    }
}

void ScriptedServer::serve(Connection& connection, const Script& script) const {
    Peer peer(connection.fd, stop_pipe_[0]);
    for (const Script::Step& step : script.steps()) {
        if (peer.stopped() || peer.closed()) return;
        switch (step.op) {
            case Script::Op::AwaitHead: {
                std::string head = peer.take_head();
                if (head.empty()) break;
                std::lock_guard lock(mutex_);
                connection.heads.push_back(std::move(head));
                break;
            }
            case Script::Op::Send:
                peer.write_all(step.bytes.data(), step.bytes.size());
                break;
            case Script::Op::SendRepeated: {
                std::string piece(std::min(step.count, kRepeatPiece), step.byte);
                for (std::size_t left = step.count; left > 0 && !peer.stopped();) {
                    std::size_t n = std::min(left, piece.size());
                    peer.write_all(piece.data(), n);
                    left -= n;
                }
                break;
            }
            case Script::Op::Pause:
                peer.pause(step.ms);
                break;
            case Script::Op::Close:
            case Script::Op::CloseWithoutNotify:  // plain TCP has no alert to leave out
                peer.close_orderly();
                break;
            case Script::Op::Reset:
                peer.close_with_reset();
                break;
            case Script::Op::AwaitClose:
                peer.drain_until_peer_closes();
                break;
        }
    }
    if (!peer.stopped() && !peer.closed()) peer.close_orderly();
}

}  // namespace testing_support
