// The TLS scripted server and the test PKI seen from a small blocking OpenSSL
// client: what the server records, how its endings look through TLS, and which
// certificates a client trusting the test CA accepts.
#include "tests/support/tls_server.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "tests/support/scripted_server.h"
#include "tests/support/test_pki.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Script;
using testing_support::ScriptedServer;
using testing_support::test_pki;
using testing_support::TlsServer;
using testing_support::TlsServerOptions;

// A whole request head ends with the blank line, so one await_head takes exactly this text, and
// the tests can compare what the server records against it byte for byte.
constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n";

// Callers set version or cipher fields in the argument; the certificate and key are always
// overwritten with the EC pair, which the ECDHE-ECDSA suite case needs.
TlsServerOptions ec_server(TlsServerOptions options = {}) {
    options.cert = test_pki().ec_cert;
    options.key = test_pki().ec_key;
    return options;
}

// A blocking TCP connection to a numeric host; -1 when it fails.
int tcp_connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    // Only numeric addresses and ports are accepted, so nothing is resolved: a name such as
    // "localhost" makes getaddrinfo fail and the function returns -1.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    // Only the first address found is tried; if socket() fails, fd stays -1, setsockopt and
    // connect are skipped, and found is still freed.
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A resumed TLS 1.2 client writes last in the handshake and at once again:
    // Nagle would hold the request for the server's delayed acknowledgement.
    int on = 1;
    // Set before connect, so it also covers the handshake records.
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // On a failed connect the descriptor is closed and fd becomes -1 in the same step, which is
    // what the caller sees.
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(std::exchange(fd, -1));
    }
    ::freeaddrinfo(found);
    return fd;
}

struct ClientOptions {
    std::string host = "127.0.0.1";
    std::string verify_name = "localhost";  // a DNS name or an IP address
    std::string sni{};                      // empty: none sent
    // Zero leaves OpenSSL's own bound in place; otherwise a constant such as TLS1_2_VERSION.
    int min_version = 0;
    int max_version = 0;
    bool tickets = true;             // false: only session ids can resume
    // Not owned here; SSL_set_session takes its own reference, so the caller keeps and frees its
    // pointer.
    SSL_SESSION* session = nullptr;  // offered for resumption
};

// OpenSSL writes alerts with write(): one sent on a socket this side has shut
// would raise SIGPIPE and end the whole run instead of failing a test.
class SigpipeBlocked {
  public:
    // The mask is per thread: only the thread that built the client has SIGPIPE blocked, and its
    // earlier mask is kept to be put back.
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    // A SIGPIPE raised while blocked stays pending; a zero timeout takes each pending one without
    // waiting, so restoring the old mask cannot deliver it. The loop stops when sigtimedwait
    // reports nothing left.
    ~SigpipeBlocked() {
        timespec none{};
        while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // A copy would restore the saved mask a second time.
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  private:
    sigset_t pipe_;
    sigset_t previous_;
};

// A blocking OpenSSL client that trusts the test CA.
class TlsClient {
  public:
    // Members are built in declaration order: quiet_ first, then the context, then the TCP
    // connection. fd_ may be -1; connected() and handshake() check it.
    TlsClient(std::uint16_t port, const ClientOptions& options)
        : context_(SSL_CTX_new(TLS_client_method())), fd_(tcp_connect(options.host, port)) {
        // Only the test CA is loaded and no default roots, so a certificate from any other issuer
        // fails as unable to get the local issuer.
        SSL_CTX_load_verify_locations(context_, test_pki().ca_cert.c_str(), nullptr);
        // With no callback, a failed verification ends the handshake; verify_result() still
        // reports why.
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        if (options.min_version != 0) SSL_CTX_set_min_proto_version(context_, options.min_version);
        if (options.max_version != 0) SSL_CTX_set_max_proto_version(context_, options.max_version);
        if (!options.tickets) SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, options.verify_name.c_str()) != 1) {
            SSL_set1_host(ssl_, options.verify_name.c_str());
        }
        // The name sent is independent of the name verified; with none sent the server records an
        // empty name.
        if (!options.sni.empty()) SSL_set_tlsext_host_name(ssl_, options.sni.c_str());
        if (options.session != nullptr) SSL_set_session(ssl_, options.session);
    }
    ~TlsClient() {
        // Keeps the session resumable without writing to a server that may be gone.
        SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        if (fd_ >= 0) ::close(fd_);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    SSL* ssl() const { return ssl_; }
    bool connected() const { return fd_ >= 0; }
    // Clears this thread's error queue so a failure left by an earlier call is not reported for
    // this handshake.
    bool handshake() {
        ERR_clear_error();
        return fd_ >= 0 && SSL_connect(ssl_) == 1;
    }
    // Meaningful after a failed handshake too, which is how the PKI test reads the verification
    // reason.
    long verify_result() const { return SSL_get_verify_result(ssl_); }

    void send(std::string_view bytes) {
        std::size_t written = 0;
        // A failed ASSERT here returns from send only; the test goes on and its later checks
        // report the consequence.
        ASSERT_EQ(SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written), 1);
    }
    // One call only sends close_notify; the peer's reply is not awaited.
    void send_close_notify() { SSL_shutdown(ssl_); }
    // A TCP half-close with no close_notify; this side can still read.
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

    // Everything until the session ends; `ending` tells how: "close_notify",
    // "eof" (TCP closed without it), "reset" or OpenSSL's words.
    std::string read_to_end(std::string* ending = nullptr) {
        // Reads until SSL_read_ex stops returning 1; how it stopped is then classified from the
        // SSL error, the queued OpenSSL error and errno.
        std::string all;
        char buffer[4096];
        std::size_t n = 0;
        ERR_clear_error();
        int result = 0;
        while ((result = SSL_read_ex(ssl_, buffer, sizeof buffer, &n)) == 1) all.append(buffer, n);
        // Saved at once, since the calls below may change errno.
        int saved_errno = errno;
        int error = SSL_get_error(ssl_, result);
        unsigned long code = ERR_peek_error();
        std::string how = "SSL error " + std::to_string(error);
        // ZERO_RETURN means the peer's close_notify arrived.
        if (error == SSL_ERROR_ZERO_RETURN) {
            how = "close_notify";
        } else if ((error == SSL_ERROR_SSL &&
                    ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
                   (error == SSL_ERROR_SYSCALL && code == 0 && saved_errno == 0)) {
            how = "eof";
        } else if (error == SSL_ERROR_SYSCALL && saved_errno == ECONNRESET) {
            how = "reset";
        } else if (const char* reason = ERR_reason_error_string(code); reason != nullptr) {
            how = reason;
        }
        if (ending != nullptr) *ending = how;
        return all;
    }

  private:
    SigpipeBlocked quiet_;  // first in, last out
    SSL_CTX* context_;
    SSL* ssl_ = nullptr;
    // -1 when tcp_connect failed.
    int fd_;
};

TEST(TlsServer, RecordsTheHeadBeforeItAnswers) {
    TlsServer server({Script().await_head().send("HTTP/1.1 200 OK\r\n\r\nhi")}, ec_server());
    TlsClient client(server.port(), {.sni = "localhost"});
    ASSERT_TRUE(client.handshake());
    client.send(kRequest);
    std::string ending;
    EXPECT_EQ(client.read_to_end(&ending), "HTTP/1.1 200 OK\r\n\r\nhi");
    EXPECT_EQ(ending, "close_notify");  // the script's end closes as close() does
    EXPECT_EQ(server.heads(), std::vector<std::string>{std::string(kRequest)});
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
    // One entry per connection; an empty text means that handshake succeeded.
    EXPECT_EQ(server.handshake_failures(), std::vector<std::string>{""});
    EXPECT_EQ(server.resumed(), std::vector<bool>{false});
    EXPECT_EQ(server.url("/a?b"), "https://127.0.0.1:" + std::to_string(server.port()) + "/a?b");
}

TEST(TlsServer, HeadsSpanRecordsAndEofEndsTheLast) {
    // The three await_heads each take one head; the fourth step answers after the third.
    TlsServer server({Script().await_head().await_head().await_head().send("late")}, ec_server());
    TlsClient client(server.port(), {});
    ASSERT_TRUE(client.handshake());
    // One record per byte, then a TCP half-close without close_notify.
    for (char c : std::string_view("A\n\nB\r\n\r\nC")) client.send(std::string_view(&c, 1));
    client.shutdown_write();
    std::string ending;
    EXPECT_EQ(client.read_to_end(&ending), "late");
    // The server still answers and sends close_notify after the client's half-close, since only
    // the client's sending side is shut.
    EXPECT_EQ(ending, "close_notify");
    EXPECT_EQ(server.heads(), (std::vector<std::string>{"A\n\n", "B\r\n\r\n", "C"}));
}

TEST(TlsServer, AwaitCloseWaitsForTheClientsCloseNotify) {
    // What came before the close is dropped: the later await_head finds nothing.
    TlsServer server({Script().await_close().await_head().send("after")}, ec_server());
    TlsClient client(server.port(), {});
    ASSERT_TRUE(client.handshake());
    client.send("anything, discarded");
    client.send_close_notify();
    // The client reads this although it has already sent its own close_notify.
    EXPECT_EQ(client.read_to_end(), "after");
    EXPECT_TRUE(server.heads().empty());
}

TEST(TlsServer, ConnectionsPlayTheirScriptsInTurnAndRecordTheirNames) {
    TlsServer server({Script().await_head().send("one"), Script().await_head().send("two")},
                     ec_server());
    const std::string snis[] = {"tls.test", "", "dual.test"};
    std::vector<std::string> answers;
    for (const auto& sni : snis) {
        TlsClient client(server.port(), {.sni = sni});
        ASSERT_TRUE(client.handshake());
        client.send("GET /" + sni + " HTTP/1.1\r\n\r\n");
        answers.push_back(client.read_to_end());
    }
    // Two scripts for three connections: the third connection plays the last script again.
    EXPECT_EQ(answers, (std::vector<std::string>{"one", "two", "two"}));
    EXPECT_EQ(server.heads_by_connection(),
              (std::vector<std::vector<std::string>>{{"GET /tls.test HTTP/1.1\r\n\r\n"},
                                                     {"GET / HTTP/1.1\r\n\r\n"},
                                                     {"GET /dual.test HTTP/1.1\r\n\r\n"}}));
    // The connection with no name sent is recorded as an empty name.
    EXPECT_EQ(server.server_names(), (std::vector<std::string>{"tls.test", "", "dual.test"}));
}

struct EndingCase {
    const char* name;
    Script script;
    const char* ending;
    // False for the reset case, where only the ending is checked.
    bool data_arrives;  // a reset may discard what was still unsent
};

TEST(TlsServer, EndingsAsTheClientSeesThem) {
    const EndingCase cases[] = {
        {"close", Script().await_head().send("partial").close(), "close_notify", true},
        {"close_without_notify", Script().await_head().send("partial").close_without_notify(),
         "eof", true},
        {"reset", Script().await_head().send("partial").reset(), "reset", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so each records one connection.
        TlsServer server({c.script}, ec_server());
        TlsClient client(server.port(), {});
        ASSERT_TRUE(client.handshake());
        client.send(kRequest);
        std::string ending;
        std::string data = client.read_to_end(&ending);
        EXPECT_EQ(ending, c.ending);
        if (c.data_arrives) {
            EXPECT_EQ(data, "partial");
        }
    }
}

struct OptionsCase {
    const char* name;
    TlsServerOptions server;
    ClientOptions client;
    const char* version;  // nullptr: the handshake must fail
    const char* cipher;   // nullptr: any
};

TEST(TlsServer, OptionsShapeTheHandshake) {
    const OptionsCase cases[] = {
        {"TLS 1.2 only", ec_server({.max_version = TLS1_2_VERSION}), {}, "TLSv1.2", nullptr},
        {"TLS 1.2 only against a TLS 1.3 client",
         ec_server({.max_version = TLS1_2_VERSION}),
         {.min_version = TLS1_3_VERSION},
         nullptr,
         nullptr},
        {"TLS 1.3 suite",
         ec_server({.ciphersuites = "TLS_CHACHA20_POLY1305_SHA256"}),
         {},
         "TLSv1.3",
         "TLS_CHACHA20_POLY1305_SHA256"},
        {"TLS 1.2 suite",
         ec_server({.max_version = TLS1_2_VERSION, .cipher_list = "ECDHE-ECDSA-CHACHA20-POLY1305"}),
         {},
         "TLSv1.2",
         "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script only closes: each case tests the handshake alone.
        TlsServer server({Script().close()}, c.server);
        TlsClient client(server.port(), c.client);
        bool expected = c.version != nullptr;
        // ASSERT inside the loop stops the whole test at the first case that goes wrong.
        ASSERT_EQ(client.handshake(), expected);
        if (expected) {
            EXPECT_STREQ(SSL_get_version(client.ssl()), c.version);
            if (c.cipher != nullptr) {
                EXPECT_STREQ(SSL_get_cipher_name(client.ssl()), c.cipher);
            }
        }
        auto failures = server.handshake_failures();
        ASSERT_EQ(failures.size(), 1u);
        // The server records a failure text exactly when the handshake failed.
        EXPECT_EQ(failures[0].empty(), expected) << failures[0];
    }
}

struct ResumeCase {
    const char* name;
    int max_version;
    bool tickets;
};

TEST(TlsServer, ReportsAResumedSession) {
    const ResumeCase cases[] = {
        {"TLS 1.3 ticket", 0, true},
        {"TLS 1.2 ticket", TLS1_2_VERSION, true},
        {"TLS 1.2 session id", TLS1_2_VERSION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session id case turns tickets off, so the second round resumes only if the server
        // kept the session itself.
        TlsServer server({Script().await_head().send("ok")}, ec_server());
        std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(nullptr,
                                                                          SSL_SESSION_free);
        // Round 0 offers no session and must not resume; round 1 offers the one round 0 left and
        // must, so SSL_session_reused is compared with the round number, 0 then 1.
        for (int round = 0; round < 2; ++round) {
            TlsClient client(
                server.port(),
                {.max_version = c.max_version, .tickets = c.tickets, .session = session.get()});
            ASSERT_TRUE(client.handshake());
            EXPECT_EQ(SSL_session_reused(client.ssl()), round);
            client.send(kRequest);
            EXPECT_EQ(client.read_to_end(), "ok");  // TLS 1.3 tickets come with the answer
            // SSL_get1_session returns a new reference, which the unique_ptr owns and frees when
            // it is replaced; it outlives the client that made it.
            session.reset(SSL_get1_session(client.ssl()));
        }
        EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true}));
    }
}

struct PkiCase {
    const char* name;
    std::string cert;
    std::string key;
    // "::1" needs the IPv6 loopback to be available.
    std::string host;         // where the server listens
    std::string verify_name;  // what the client checks the certificate for
    long verify_result;
};

TEST(TestPki, ServerCertificatesVerifyOnlyWhereTheyShould) {
    const auto& pki = test_pki();
    const PkiCase cases[] = {
        {"rsa for localhost", pki.rsa_cert, pki.rsa_key, "127.0.0.1", "localhost", X509_V_OK},
        {"ec for 127.0.0.1", pki.ec_cert, pki.ec_key, "127.0.0.1", "127.0.0.1", X509_V_OK},
        {"rsa for ::1", pki.rsa_cert, pki.rsa_key, "::1", "::1", X509_V_OK},
        {"other for localhost", pki.other_cert, pki.other_key, "127.0.0.1", "localhost",
         X509_V_ERR_HOSTNAME_MISMATCH},
        {"untrusted", pki.untrusted_cert, pki.untrusted_key, "127.0.0.1", "localhost",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        // Sent with its intermediate, so only the name constraint can fail it.
        {"constrained for tls.test", pki.constrained_cert, pki.constrained_key, "127.0.0.1",
         "tls.test", X509_V_ERR_PERMITTED_VIOLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server({Script().close()}, {.cert = c.cert, .key = c.key}, 0, c.host);
        TlsClient client(server.port(), {.host = c.host, .verify_name = c.verify_name});
        // A failed connect is a setup problem, not a verification result, so the case stops here.
        ASSERT_TRUE(client.connected());
        // With SSL_VERIFY_PEER the handshake succeeds only when verification returns X509_V_OK.
        EXPECT_EQ(client.handshake(), c.verify_result == X509_V_OK);
        EXPECT_EQ(client.verify_result(), c.verify_result)
            << X509_verify_cert_error_string(client.verify_result());
        auto failures = server.handshake_failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].empty(), c.verify_result == X509_V_OK) << failures[0];
    }
}

struct StallCase {
    const char* name;
    Script script;
    bool handshake;
};

// Would hang, not fail, if the destructor waited on the client.
TEST(TlsServer, DestructorNeverWaitsForTheClient) {
    const StallCase cases[] = {
        {"silent before the handshake", Script().await_head(), false},
        {"silent after the handshake", Script().await_head(), true},
        {"pausing", Script().pause(1h), true},
        {"sending to a client that never reads", Script().send_repeated('x', 1u << 30), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in an optional so the server can be destroyed with reset() while the client is
        // still connected and idle.
        std::optional<TlsServer> server;
        server.emplace(std::vector<Script>{c.script}, ec_server());
        TlsClient client(server->port(), {});
        ASSERT_TRUE(client.connected());
        if (c.handshake) {
            ASSERT_TRUE(client.handshake());
        }
        EXPECT_EQ(server->connections(), 1u);
        // The client is destroyed only after this, so the server is torn down while its peer is
        // still connected.
        server.reset();
    }
}

TEST(ScriptedServerPlain, CloseWithoutNotifyIsAnOrderlyClose) {
    // A plain TCP server: here close_without_notify is only a TCP close.
    ScriptedServer server({Script().await_head().send("bye").close_without_notify()});
    int fd = tcp_connect("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE; this test has no
    // SigpipeBlocked.
    ASSERT_EQ(::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kRequest.size()));
    std::string all;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        all.append(buffer, static_cast<std::size_t>(n));
    }
    // recv returns 0 on an orderly close; a reset would give -1 with ECONNRESET.
    EXPECT_EQ(n, 0);  // EOF, not a reset
    EXPECT_EQ(all, "bye");
    ::close(fd);
}

}  // namespace
