// The scripted server over TLS: as in ScriptedServer the listener accepts from
// its own thread and each connection plays its script on a thread of its own,
// on non-blocking sockets where every wait that OpenSSL asks for also watches
// the stop pipe, so that the destructor never hangs on a client that keeps its
// connection open or stays silent.
#include "tests/support/tls_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace testing_support {

namespace {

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

// One accepted connection, seen from its script, after SSL_set_fd: the steps
// read and write through the session, and close() sends close_notify first.
class TlsPeer : public ScriptPlayer {
  public:
    TlsPeer(int fd, int stop_fd, SSL* ssl) : ScriptPlayer(fd, stop_fd), ssl_(ssl) {}

    // Empty when the handshake succeeded, else why it did not.
    std::string handshake() {
        int error = drive([&] { return SSL_accept(ssl_); });
        if (error == SSL_ERROR_NONE) return {};
        if (stopped_) return "the server stopped during the handshake";
        return openssl_reason(error == SSL_ERROR_SYSCALL ? errno : 0);
    }

  protected:
    // False at close_notify too.
    bool read_some() override {
        char buffer[kReadPiece];
        std::size_t n = 0;
        if (drive([&] { return SSL_read_ex(ssl_, buffer, sizeof buffer, &n); }) != 0) {
            ERR_clear_error();
            return false;
        }
        pending_.append(buffer, n);
        return true;
    }

    void write_all(const char* data, std::size_t size) override {
        while (size > 0 && !gone_ && !stopped_) {
            std::size_t n = 0;
            if (drive([&] { return SSL_write_ex(ssl_, data, size, &n); }) == SSL_ERROR_NONE) {
                data += n;
                size -= n;
            } else {
                ERR_clear_error();
                gone_ = true;
            }
        }
    }

    void close() override {
        // 0 means sent and the client's own alert not yet read: all that is wanted.
        drive([&] { return SSL_shutdown(ssl_) >= 0 ? 1 : -1; });
        ERR_clear_error();
        // What the client still sends, its own close_notify included, is dropped.
        if (!stopped_) close_orderly();
    }

  private:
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

    SSL* ssl_;
};

}  // namespace

struct TlsServer::Connection : Listener::Connection {
    // Guarded by the listener's mutex.
    bool settled = false;  // the handshake has succeeded or failed
    std::string server_name;
    std::string handshake_failure;
    bool resumed = false;
};

namespace {

// The listener keeps the records as its own type; they were made as `Record`.
template <typename Record>
const Record& as(const std::unique_ptr<Listener::Connection>& connection) {
    return static_cast<const Record&>(*connection);
}

}  // namespace

TlsServer::TlsServer(std::vector<Script> scripts, TlsServerOptions options, std::uint16_t port,
                     std::string host)
    : listener_(std::move(scripts), std::move(host)) {
    std::string failed = make_context(options);
    if (failed.empty()) {
        failed = listener_.start(
            port,
            [this](Listener::Connection& connection, const Script& script) {
                serve(static_cast<Connection&>(connection), script);
            },
            [] { return std::make_unique<Connection>(); });
    }
    if (!failed.empty()) ADD_FAILURE() << "TlsServer: " << failed;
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

TlsServer::~TlsServer() {
    // The connection threads use the context and settled_.
    listener_.stop();
    SSL_CTX_free(context_);
}

std::string TlsServer::url(std::string_view path_and_query) const {
    return listener_.url("https", path_and_query);
}

std::vector<std::string> TlsServer::heads() const { return listener_.heads(); }

std::vector<std::vector<std::string>> TlsServer::heads_by_connection() const {
    return listener_.heads_by_connection();
}

std::size_t TlsServer::connections() const { return listener_.connections(); }

std::unique_lock<std::mutex> TlsServer::lock_when_settled() const {
    listener_.accept_pending();
    std::unique_lock lock(listener_.mutex());
    settled_.wait(lock, [this] {
        return std::ranges::all_of(listener_.accepted(),
                                   [](const auto& c) { return as<Connection>(c).settled; });
    });
    return lock;
}

std::vector<std::string> TlsServer::server_names() const {
    auto lock = lock_when_settled();
    std::vector<std::string> names;
    for (const auto& connection : listener_.accepted())
        names.push_back(as<Connection>(connection).server_name);
    return names;
}

std::vector<std::string> TlsServer::handshake_failures() const {
    auto lock = lock_when_settled();
    std::vector<std::string> failures;
    for (const auto& connection : listener_.accepted()) {
        failures.push_back(as<Connection>(connection).handshake_failure);
    }
    return failures;
}

std::vector<bool> TlsServer::resumed() const {
    auto lock = lock_when_settled();
    std::vector<bool> resumed;
    for (const auto& connection : listener_.accepted())
        resumed.push_back(as<Connection>(connection).resumed);
    return resumed;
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
    // Declared after ssl so that it closes the socket before the free.
    TlsPeer peer(connection.fd, listener_.stop_fd(), ssl.get());
    std::string failure = ssl ? peer.handshake() : "SSL_new failed: " + openssl_reason();
    {
        std::lock_guard lock(listener_.mutex());
        const char* name = ssl ? SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
        connection.server_name = name != nullptr ? name : "";
        connection.handshake_failure = failure;
        connection.resumed = failure.empty() && SSL_session_reused(ssl.get()) == 1;
        connection.settled = true;
    }
    settled_.notify_all();
    if (!failure.empty()) {
        // OpenSSL has sent its alert; the client reads it, then EOF.
        if (!peer.stopped()) peer.close_orderly();
        return;
    }
    // Like a lenient server, a client's EOF without close_notify ends a read
    // without failing the session, so that later sends still go out.
    SSL_set_options(ssl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

    peer.play(script,
              [&](std::string head) { listener_.record_head(connection, std::move(head)); });
    // A scripted ending is no fault: freed without close_notify, the session
    // would be dropped from the cache.
    SSL_set_shutdown(ssl.get(), SSL_get_shutdown(ssl.get()) | SSL_SENT_SHUTDOWN);
}

}  // namespace testing_support
