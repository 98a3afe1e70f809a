// The scripted server over TLS: as in ScriptedServer one thread accepts and one
// thread per connection plays its script, on non-blocking sockets where every
// wait that OpenSSL asks for also watches the stop pipe, so that the destructor
// never hangs on a client that keeps its connection open or stays silent.
#include "tests/support/tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace testing_support {

namespace {

constexpr std::size_t kReadPiece = 4096;
constexpr std::size_t kRepeatPiece = 64 * 1024;

std::string system_reason(int code) { return std::string(std::strerror(code)); }

// The reason OpenSSL gives for what just failed on this thread, or a system
// reason when it queued none; the queue is left empty.
std::string openssl_reason(int system_error = 0) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code != 0) {
        if (ERR_SYSTEM_ERROR(code)) return system_reason(ERR_GET_REASON(code));
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) return reason;
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }
    return system_error != 0 ? system_reason(system_error) : "connection closed";
}

// One accepted connection, seen from its script, after SSL_set_fd.
class TlsPeer {
  public:
    TlsPeer(int fd, int stop_fd, SSL* ssl) : fd_(fd), stop_fd_(stop_fd), ssl_(ssl) {}
    ~TlsPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool stopped() const { return stopped_; }
    bool closed() const { return fd_ < 0; }

    // Empty when the handshake succeeded, else why it did not.
    std::string handshake() {
        int error = drive([&] { return SSL_accept(ssl_); });
        if (error == SSL_ERROR_NONE) return {};
        if (stopped_) return "the server stopped during the handshake";
        return openssl_reason(error == SSL_ERROR_SYSCALL ? errno : 0);
    }

    // Appends what arrives to `pending_`; false at close_notify, EOF, an error or stop.
    bool read_some() {
        char buffer[kReadPiece];
        std::size_t n = 0;
        if (drive([&] { return SSL_read_ex(ssl_, buffer, sizeof buffer, &n); }) != 0) {
            ERR_clear_error();
            return false;
        }
        pending_.append(buffer, n);
        return true;
    }

    // As ScriptedServer's: up to and including the first blank line, or all
    // that came before the end; the rest stays pending.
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
        while (size > 0 && !gone_ && !stopped_) {
            std::size_t n = 0;
            if (drive([&] { return SSL_write_ex(ssl_, data, size, &n); }) == SSL_ERROR_NONE) {
                data += n;
                size -= n;
            } else {
                ERR_clear_error();
                gone_ = true;  // the client has closed or reset: later sends are moot
            }
        }
    }

    void drain_through_tls() {
        while (read_some()) pending_.clear();
    }

    void pause(std::chrono::milliseconds ms) {
        pollfd stop = {stop_fd_, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + ms;
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            if (::poll(&stop, 1, static_cast<int>(left.count())) > 0) {
                stopped_ = true;
                return;
            }
        }
    }

    void close_with_notify() {
        // 0 means sent and the client's own alert not yet read: all that is wanted.
        drive([&] { return SSL_shutdown(ssl_) >= 0 ? 1 : -1; });
        ERR_clear_error();
        if (!stopped_) close_without_notify();
    }

    // ScriptedServer's orderly close; what the client still sends, its own
    // close_notify included, is read off the socket and dropped.
    void close_without_notify() {
        ::shutdown(fd_, SHUT_WR);
        char buffer[kReadPiece];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN)) continue;
            break;
        }
        ::close(std::exchange(fd_, -1));
    }

    void close_with_reset() {
        linger hard = {1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(std::exchange(fd_, -1));
    }

  private:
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

    // Repeats an OpenSSL call that returns 1 on success until it completes,
    // waiting for the socket as OpenSSL asks. Returns SSL_ERROR_NONE or the
    // SSL_get_error code that ended it, with errno as the call left it.
    template <typename Call>
    int drive(Call call) {
        for (;;) {
            ERR_clear_error();
            int result = call();
            if (result == 1) return SSL_ERROR_NONE;
            int saved_errno = errno;
            int error = SSL_get_error(ssl_, result);
            short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                           : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                           : 0;
            if (events != 0 && wait(events)) continue;
            errno = saved_errno;
            return error;
        }
    }

    int fd_;
    int stop_fd_;
    SSL* ssl_;
    std::string pending_;
    bool gone_ = false;
    bool stopped_ = false;
};

}  // namespace

struct TlsServer::Connection {
    int fd = -1;
    std::thread thread;
    // Guarded by the server's mutex_.
    std::vector<std::string> heads;
    bool settled = false;  // the handshake has succeeded or failed
    std::string server_name;
    std::string handshake_failure;
    bool resumed = false;
};

TlsServer::TlsServer(std::vector<Script> scripts, TlsServerOptions options, std::uint16_t port,
                     std::string host)
    : scripts_(std::move(scripts)), host_(std::move(host)) {
    std::string failed = make_context(options);
    if (failed.empty()) failed = open_listener(port);
    if (!failed.empty()) {
        ADD_FAILURE() << "TlsServer: " << failed;
        if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
        port_ = 0;
        return;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

std::string TlsServer::make_context(const TlsServerOptions& options) {
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr) return "SSL_CTX_new failed: " + openssl_reason();
    auto refused = [](const std::string& what) { return what + ": " + openssl_reason(); };
    if (SSL_CTX_use_certificate_chain_file(context_, options.cert.c_str()) != 1) {
        return refused("certificate " + options.cert);
    }
    if (SSL_CTX_use_PrivateKey_file(context_, options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context_) != 1) {
        return refused("key " + options.key);
    }
    if (options.min_version != 0 &&
        SSL_CTX_set_min_proto_version(context_, options.min_version) != 1) {
        return refused("min_version " + std::to_string(options.min_version));
    }
    if (options.max_version != 0 &&
        SSL_CTX_set_max_proto_version(context_, options.max_version) != 1) {
        return refused("max_version " + std::to_string(options.max_version));
    }
    if (!options.ciphersuites.empty() &&
        SSL_CTX_set_ciphersuites(context_, options.ciphersuites.c_str()) != 1) {
        return refused("ciphersuites " + options.ciphersuites);
    }
    if (!options.cipher_list.empty() &&
        SSL_CTX_set_cipher_list(context_, options.cipher_list.c_str()) != 1) {
        return refused("cipher_list " + options.cipher_list);
    }
    // Session ids need the cache and a context to be resumable; tickets are on
    // by default.
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_SERVER);
    static constexpr unsigned char kSessionContext[] = "mevo tls_server";
    SSL_CTX_set_session_id_context(context_, kSessionContext, sizeof kSessionContext - 1);
    // One record at a time is enough progress for write_all.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return {};
}

std::string TlsServer::open_listener(std::uint16_t port) {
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

TlsServer::~TlsServer() {
    stopping_ = true;
    if (stop_pipe_[1] >= 0) {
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
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : stop_pipe_) {
        if (fd >= 0) ::close(fd);
    }
    SSL_CTX_free(context_);
}

std::string TlsServer::url(std::string_view path_and_query) const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) +
           std::string(path_and_query);
}

std::vector<std::string> TlsServer::heads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& connection : connections_) {
        all.insert(all.end(), connection->heads.begin(), connection->heads.end());
    }
    return all;
}

std::vector<std::vector<std::string>> TlsServer::heads_by_connection() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> all;
    for (const auto& connection : connections_) all.push_back(connection->heads);
    return all;
}

std::size_t TlsServer::connections() const {
    accept_pending();
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::unique_lock<std::mutex> TlsServer::lock_when_settled() const {
    accept_pending();
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] {
        return std::ranges::all_of(connections_, [](const auto& c) { return c->settled; });
    });
    return lock;
}

std::vector<std::string> TlsServer::server_names() const {
    auto lock = lock_when_settled();
    std::vector<std::string> names;
    for (const auto& connection : connections_) names.push_back(connection->server_name);
    return names;
}

std::vector<std::string> TlsServer::handshake_failures() const {
    auto lock = lock_when_settled();
    std::vector<std::string> failures;
    for (const auto& connection : connections_) failures.push_back(connection->handshake_failure);
    return failures;
}

std::vector<bool> TlsServer::resumed() const {
    auto lock = lock_when_settled();
    std::vector<bool> resumed;
    for (const auto& connection : connections_) resumed.push_back(connection->resumed);
    return resumed;
}

void TlsServer::accept_loop() {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
        accept_pending();
    }
}

// As ScriptedServer's: takes every connection the system has queued, from the
// accept thread and from the accessors alike.
void TlsServer::accept_pending() const {
    if (listen_fd_ < 0) return;
    std::lock_guard lock(mutex_);
    while (!stopping_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: the queue is empty
        }
        std::size_t index = connections_.size();
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        static const Script kNoSteps;
        const Script& script =
            scripts_.empty() ? kNoSteps : scripts_[std::min(index, scripts_.size() - 1)];
        Connection* raw = connection.get();
        connection->thread = std::thread([this, raw, &script] { serve(*raw, script); });
        connections_.push_back(std::move(connection));
    }
}

void TlsServer::serve(Connection& connection, const Script& script) const {
    // OpenSSL writes with plain write(): a client that has gone would raise
    // SIGPIPE, which blocked here stays with this thread and ends with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // TLS sends many small records (tickets, answer, close_notify): no waiting
    // for acknowledgements between them.
    int on = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_), SSL_free);
    if (ssl) SSL_set_fd(ssl.get(), connection.fd);
    TlsPeer peer(connection.fd, stop_pipe_[0], ssl.get());  // goes first: closes before the free
    std::string failure = ssl ? peer.handshake() : "SSL_new failed: " + openssl_reason();
    {
        std::lock_guard lock(mutex_);
        const char* name = ssl ? SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
        connection.server_name = name != nullptr ? name : "";
        connection.handshake_failure = failure;
        connection.resumed = failure.empty() && SSL_session_reused(ssl.get()) == 1;
        connection.settled = true;
    }
    settled_.notify_all();
    if (!failure.empty()) {
        // OpenSSL has sent its alert; the client reads it, then EOF.
        if (!peer.stopped()) peer.close_without_notify();
        return;
    }
    // Like a lenient server, a client's EOF without close_notify ends a read
    // without failing the session, so that later sends still go out.
    SSL_set_options(ssl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

    for (const Script::Step& step : script.steps()) {
        if (peer.stopped() || peer.closed()) break;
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
                peer.close_with_notify();
                break;
            case Script::Op::CloseWithoutNotify:
                peer.close_without_notify();
                break;
            case Script::Op::Reset:
                peer.close_with_reset();
                break;
            case Script::Op::AwaitClose:
                peer.drain_through_tls();
                break;
        }
    }
    if (!peer.stopped() && !peer.closed()) peer.close_with_notify();
    // A scripted ending is no fault: freed without close_notify, the session
    // would be dropped from the cache.
    SSL_set_shutdown(ssl.get(), SSL_get_shutdown(ssl.get()) | SSL_SENT_SHUTDOWN);
}

}  // namespace testing_support
