// The process's one TLS configuration: what the client offers (versions,
// cipher suites, key-exchange groups), what it trusts (a compiled-in root set,
// never the system's store, a file or an environment variable) and the
// resumption data of earlier handshakes. It is made at the first TLS
// connection, so a run that never meets https pays nothing for it.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace http {

// TLS 1.3 suites, then TLS 1.2 suites, in the order of preference offered.
inline constexpr std::string_view kTls13CipherSuites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr std::string_view kTls12CipherSuites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr std::string_view kKeyExchangeGroups = "X25519:P-256:P-384";
// Servers whose resumption data is kept; the oldest goes first.
inline constexpr std::size_t kResumptionEntries = 256;

struct RootCertificate {
    std::string_view name;  // for people reading the table
    std::string_view der;
};

// The roots that servers are verified against. The program links the
// compiled-in set (http_client/trust/); test builds link their own definition,
// which adds a throwaway test CA. Read once, when the configuration is made.
std::span<const RootCertificate> trusted_roots();

// The configuration, made at the first call and only read afterwards; the
// TLS layer's error text when it could not be made.
std::expected<SSL_CTX*, std::string> tls_context();

// What a new connection needs of the resumption data: the session kept for
// `server` (a reference the caller owns), or nothing. Sessions that servers
// hand out are kept under the text the connection's SSL carries as its
// application data (set with SSL_set_app_data to a std::string).
SSL_SESSION* take_resumption(const std::string& server);

// The text of the TLS layer's most recent error, from its error queue.
std::string tls_error_text();

}  // namespace http
