// A loopback HTTPS peer for tests: the scripted server's scripts played over
// TLS, recording per connection what the handshake showed.
#pragma once

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scripted_server.h"

namespace testing_support {

// Every member has an initializer so that g++ 12 accepts designated
// initializers that name only some of them.
struct TlsServerOptions {
    std::string cert{};          // PEM file: the leaf, then any intermediates to send
    std::string key{};           // PEM file
    int min_version = 0;         // e.g. TLS1_2_VERSION; 0 = OpenSSL's default
    int max_version = 0;         // 0 = OpenSSL's default
    std::string ciphersuites{};  // TLS 1.3 suites (SSL_CTX_set_ciphersuites); empty = default
    std::string cipher_list{};   // TLS 1.2 suites (SSL_CTX_set_cipher_list); empty = default
};

// Listens on host:port (0 = an ephemeral port) like ScriptedServer and plays
// scripts[i] on connection i (beyond the list the last one; an empty list closes
// at once), after a TLS handshake. The steps read and write through the TLS
// session; close() sends close_notify before the orderly TCP close,
// close_without_notify() and reset() send no alert. A failed handshake is
// recorded and its connection closed.
//
// Sessions can be resumed (session ids and tickets) on later connections to the
// same server.
//
// A certificate, key or option that OpenSSL refuses, or a failed socket, adds a
// gtest failure to the running test; port() is then 0 and nothing is accepted.
//
// The destructor stops accepting, cuts short any handshake or step still
// waiting, closes every connection and joins all threads.
class TlsServer {
  public:
    // `host` is "127.0.0.1" or "::1".
    TlsServer(std::vector<Script> scripts, TlsServerOptions options, std::uint16_t port = 0,
              std::string host = "127.0.0.1");
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // "https://<host>:<port>" (an IPv6 host in brackets) followed by `path_and_query`.
    std::string url(std::string_view path_and_query) const;
    // As ScriptedServer's: every recorded head in order, and the heads per connection.
    std::vector<std::string> heads() const;
    std::vector<std::vector<std::string>> heads_by_connection() const;
    // TCP connections accepted so far, handshake or not, counting any that the
    // system has already queued for this listener.
    std::size_t connections() const;

    // The next three wait until every connection accepted so far has finished
    // its handshake or failed it, so that a client that has just given up still
    // shows. A connection that is open but stays silent keeps them waiting.
    //
    // Per connection: the server name the client sent (SNI), or "" when none.
    std::vector<std::string> server_names() const;
    // Per connection: "" when the handshake succeeded, else OpenSSL's reason text.
    std::vector<std::string> handshake_failures() const;
    // Per connection: whether the client resumed an earlier session.
    std::vector<bool> resumed() const;

  private:
    struct Connection;

    // The reason it failed, or nothing when the context is ready.
    std::string make_context(const TlsServerOptions& options);
    void serve(Connection& connection, const Script& script) const;
    // Takes the lock and waits until no accepted connection is still in its handshake.
    std::unique_lock<std::mutex> lock_when_settled() const;

    SSL_CTX* context_ = nullptr;
    mutable std::condition_variable settled_;  // a connection's handshake has ended
    Listener listener_;  // its mutex also guards each Connection's handshake records
};

}  // namespace testing_support
