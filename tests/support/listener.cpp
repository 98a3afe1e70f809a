/*
 * Serves scripted TCP conversations to a test's client. Listener binds the given host and port,
 * and an acceptor thread polls the listening socket and a stop pipe; each accepted connection,
 * whether taken by that thread or by a query method, runs the serve callback on a thread of its
 * own with the script its accept order picks. ScriptPlayer carries out a script's steps on one
 * nonblocking socket: it reads request heads, sends bytes, pauses, and closes either orderly or
 * with a reset, while also polling a stop descriptor so that no wait outlasts teardown.
 * Connections, their recorded heads and their serials sit under one mutex shared by the acceptor,
 * the serving threads and the query methods. stop(), which the destructor also runs, wakes the
 * acceptor, joins every thread and only then closes the descriptors.
 */
#include "tests/support/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/support/scripted_server.h"

namespace testing_support {

namespace {

// Shared by every server of the process, so accept order can be compared across ports.
std::atomic<std::uint64_t> next_serial{1};

constexpr std::size_t kRepeatPiece = 64 * 1024;

// A colon marks an IPv6 literal such as "::1". It decides the socket family and whether url() adds
// brackets.
bool is_v6(const std::string& host) { return host.find(':') != std::string::npos; }

}  // namespace

Listener::Listener(std::vector<Script> scripts, std::string host)
    : scripts_(std::move(scripts)), host_(std::move(host)) {}

Listener::~Listener() { stop(); }

std::string Listener::start(std::uint16_t port, Serve serve, Make make) {
    serve_ = std::move(serve);
    make_ = make ? std::move(make) : [] { return std::make_unique<Connection>(); };
    if (auto failed = open(port); !failed.empty()) {
        // After a failed open there is no listening socket and port_ is 0. The stop pipe, if it
        // was made, stays open until stop().
        if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
        port_ = 0;
        return failed;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
    return {};
}

std::string Listener::open(std::uint16_t port) {
    auto failure = [&](const char* what) {
        return std::string(what) + " " + host_ + " port " + std::to_string(port) +
               " failed: " + std::strerror(errno);
    };
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return failure("pipe for");
    const bool v6 = is_v6(host_);
    listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return failure("socket for");
    // SO_REUSEADDR lets a test bind a port whose earlier connections are still in TIME_WAIT.
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    // IPV6_V6ONLY keeps an IPv6 listener from also taking IPv4 connections on the same port.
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
    // With port 0 the kernel picks a port, and getsockname reads back the one actually bound,
    // which url() then reports.
    if (::getsockname(listen_fd_, address, &length) != 0) return failure("getsockname of");
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return {};
}

void Listener::stop() {
    // This is set before the acceptor is woken, so accept_pending takes no new connections even
    // when a query method calls it during teardown.
    stopping_ = true;
    if (stop_pipe_[1] >= 0) {
        // One byte is enough: nothing ever reads it, so the read end stays readable for every poll
        // that watches it.
        char wake = 0;
        while (::write(stop_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
        }
    }
    if (acceptor_.joinable()) acceptor_.join();
    // Nothing accepts any more, so the list no longer changes; the lock is not
    // held while joining because the threads take it to record.
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection->thread.join();
    if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
    for (int& fd : stop_pipe_) {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
}

std::string Listener::url(std::string_view scheme, std::string_view path_and_query) const {
    return std::string(scheme) + "://" + (is_v6(host_) ? "[" + host_ + "]" : host_) + ":" +
           std::to_string(port_) + std::string(path_and_query);
}

// Unlike the other queries, this one does not accept queued connections first. Heads come out
// grouped by connection, in accept order.
std::vector<std::string> Listener::heads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& connection : connections_) {
        all.insert(all.end(), connection->heads.begin(), connection->heads.end());
    }
    return all;
}

std::vector<std::vector<std::string>> Listener::heads_by_connection() const {
    // Queued connections are accepted first, so the result includes connections the client has
    // made but the acceptor thread has not yet picked up.
    accept_pending();
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> all;
    for (const auto& connection : connections_) all.push_back(connection->heads);
    return all;
}

std::size_t Listener::connections() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::vector<std::uint64_t> Listener::accept_serials() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> serials;
    for (const auto& connection : connections_) serials.push_back(connection->serial);
    return serials;
}

void Listener::record_head(Connection& connection, std::string head) const {
    std::lock_guard lock(mutex_);
    connection.heads.push_back(std::move(head));
}

void Listener::accept_loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        // Waits with no timeout on both descriptors. A poll error, or the stop pipe becoming
        // readable, ends the thread.
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
        accept_pending();
    }
}

// Runs on the acceptor thread and on test threads alike, and the mutex makes them take turns. The
// listening socket is nonblocking, so accept4 fails with EAGAIN once the queue is empty, and that
// ends the loop.
void Listener::accept_pending() const {
    if (listen_fd_ < 0) return;
    std::lock_guard lock(mutex_);
    while (!stopping_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: the queue is empty
        }
        std::size_t index = connections_.size();
        std::unique_ptr<Connection> connection = make_();
        connection->fd = fd;
        connection->serial = next_serial++;
        static const Script kNoSteps;
        // The nth connection plays the nth script, and any connection past the last script reuses
        // the last one. With two scripts, index 2 plays scripts_[1]; with no scripts it plays an
        // empty one.
        const Script& script =
            scripts_.empty() ? kNoSteps : scripts_[std::min(index, scripts_.size() - 1)];
        Connection* raw = connection.get();
        // The thread gets a raw pointer, which stays valid because connections_ owns the
        // Connection until stop() has joined the thread. fd and serial are set before the thread
        // starts.
        connection->thread = std::thread([this, raw, &script] { serve_(*raw, script); });
        connections_.push_back(std::move(connection));
    }
}

ScriptPlayer::~ScriptPlayer() {
    if (fd_ >= 0) ::close(fd_);
}

void ScriptPlayer::play(const Script& script, const std::function<void(std::string)>& record) {
    for (const Script::Step& step : script.steps()) {
        if (stopped_ || closed()) return;
        switch (step.op) {
            case Script::Op::AwaitHead: {
                std::string head = take_head();
                // An empty head, meaning nothing arrived before the peer closed or a stop came, is
                // not recorded.
                if (!head.empty()) record(std::move(head));
                break;
            }
            case Script::Op::Send:
                write_all(step.bytes.data(), step.bytes.size());
                break;
            case Script::Op::SendRepeated: {
                // The bytes go out in pieces of at most 64 KiB. For example, a count of 150000 is
                // sent as 65536, 65536 and 18928 bytes.
                std::string piece(std::min(step.count, kRepeatPiece), step.byte);
                for (std::size_t left = step.count; left > 0 && !stopped_;) {
                    std::size_t n = std::min(left, piece.size());
                    write_all(piece.data(), n);
                    left -= n;
                }
                break;
            }
            case Script::Op::Pause:
                pause(step.ms);
                break;
            case Script::Op::Close:
                close();
                break;
            case Script::Op::CloseWithoutNotify:
                close_orderly();
                break;
            case Script::Op::Reset:
                close_with_reset();
                break;
            // Reads and discards until the peer closes, a hard error occurs or a stop arrives.
            case Script::Op::AwaitClose:
                while (read_some()) pending_.clear();
                break;
        }
    }
    if (!stopped_ && !closed()) close();
}

// SHUT_WR sends FIN, so the client sees the end of the response while reading still works.
void ScriptPlayer::close_orderly() {
    ::shutdown(fd_, SHUT_WR);
    // Waiting for the peer keeps unread request bytes from turning the close into a reset.
    while (receive()) pending_.clear();
    ::close(std::exchange(fd_, -1));
}

void ScriptPlayer::close_with_reset() {
    // Lingering on with a zero timeout makes close send RST and discard any unsent data.
    linger hard = {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(std::exchange(fd_, -1));
}

bool ScriptPlayer::read_some() { return receive(); }

void ScriptPlayer::write_all(const char* data, std::size_t size) {
    while (size > 0 && !gone_) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. Any such
        // hard error sets gone_, and every later write does nothing.
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The socket is nonblocking, so a full send buffer waits for POLLOUT or for a stop.
            if (!wait(POLLOUT)) return;
        } else if (errno != EINTR) {
            gone_ = true;
        }
    }
}

void ScriptPlayer::close() { close_orderly(); }

// Returns true once the socket is ready. A poll error, or a readable stop descriptor, sets
// stopped_ and returns false, and the shown callers treat that as the end.
bool ScriptPlayer::wait(short events) {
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

// Returns true as soon as one recv adds bytes to pending_, and false on end of stream, on a hard
// error or on a stop while waiting.
bool ScriptPlayer::receive() {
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

std::string ScriptPlayer::take_head() {
    for (;;) {
        std::size_t crlf = pending_.find("\r\n\r\n");
        // Takes whichever blank line comes first, together with its terminator; because npos is
        // the largest size_t, min skips a missing one. For "GET / HTTP/1.1\r\n\r\nX" the head is
        // the first 18 bytes and "X" stays pending.
        std::size_t lf = pending_.find("\n\n");
        std::size_t end = std::min(crlf == std::string::npos ? crlf : crlf + 4,
                                   lf == std::string::npos ? lf : lf + 2);
        if (end != std::string::npos) {
            std::string head = pending_.substr(0, end);
            pending_.erase(0, end);
            return head;
        }
        // If the peer stops sending before a blank line, whatever has arrived is returned as the
        // head and pending_ is emptied.
        if (!read_some()) return std::exchange(pending_, std::string());
    }
}

void ScriptPlayer::pause(std::chrono::milliseconds ms) {
    pollfd stop = {stop_fd_, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + ms;
    for (;;) {
        // Rounding up keeps 0.4 ms left from becoming a zero timeout that would return before the
        // deadline. A poll that times out or is interrupted just loops and recomputes.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (::poll(&stop, 1, static_cast<int>(left.count())) > 0) {
            stopped_ = true;
            return;
        }
    }
}

}  // namespace testing_support
