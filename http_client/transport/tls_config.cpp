// Making the TLS configuration once, and the resumption data it keeps.
#include "http_client/transport/tls_config.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "http_client/transport/root_store.h"
#include "platform/console.h"

namespace http {

namespace {

constexpr std::string_view kNoErrorText = "unknown TLS error";

// OpenSSL takes its memory from these, so that running short of it ends the
// process as every other allocation of the program does.
void* allocate(std::size_t size, const char*, int) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) platform::report_allocation_failure(size);
    return p;
}
void* reallocate(void* old, std::size_t size, const char*, int) {
    void* p = std::realloc(old, size == 0 ? 1 : size);
    if (p == nullptr) platform::report_allocation_failure(size);
    return p;
}
void release(void* p, const char*, int) { std::free(p); }

// The resumption data of earlier handshakes, by server; shared by every
// connection of the process.
class ResumptionStore {
  public:
    ~ResumptionStore() {
        for (auto& entry : entries_) SSL_SESSION_free(entry.second);
    }

    // Takes over the caller's reference to `session`.
    void keep(const std::string& server, SSL_SESSION* session) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == server) {
                SSL_SESSION_free(it->second);
                entries_.erase(it);
                break;
            }
        }
        if (entries_.size() == kResumptionEntries) {
            SSL_SESSION_free(entries_.front().second);
            entries_.pop_front();
        }
        entries_.emplace_back(server, session);
    }

    SSL_SESSION* find(const std::string& server) {
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            if (entry.first == server) {
                SSL_SESSION_up_ref(entry.second);
                return entry.second;
            }
        }
        return nullptr;
    }

  private:
    std::mutex mutex_;
    std::deque<std::pair<std::string, SSL_SESSION*>> entries_;
};

ResumptionStore& resumption_store() {
    static ResumptionStore store;
    return store;
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
    const auto* server = static_cast<const std::string*>(SSL_get_app_data(ssl));
    if (server == nullptr) return 0;
    resumption_store().keep(*server, session);
    return 1;  // the store owns the reference now
}

std::expected<SSL_CTX*, std::string> make_context() {
    // In the program nothing has used OpenSSL before this point. A process
    // that has (a test serving TLS itself) keeps OpenSSL's own allocator:
    // the call is refused then, which changes only what running out of memory
    // inside OpenSSL does.
    CRYPTO_set_mem_functions(allocate, reallocate, release);
    // No configuration file, no OPENSSL_CONF: nothing on the machine changes
    // what this client offers or trusts.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
        return std::unexpected(tls_error_text());
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return std::unexpected(tls_error_text());
    auto fail = [&] {
        std::string text = tls_error_text();
        SSL_CTX_free(context);
        return std::unexpected(std::move(text));
    };
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(context, std::string(kTls13CipherSuites).c_str()) != 1 ||
        SSL_CTX_set_cipher_list(context, std::string(kTls12CipherSuites).c_str()) != 1 ||
        SSL_CTX_set1_groups_list(context, std::string(kKeyExchangeGroups).c_str()) != 1) {
        return fail();
    }
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    auto store = make_root_store(trusted_roots());
    if (!store) {
        SSL_CTX_free(context);
        return std::unexpected(std::move(store.error()));
    }
    SSL_CTX_set_cert_store(context, *store);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Sessions are kept by this client, by server, not in OpenSSL's own cache.
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, on_new_session);
    return context;
}

}  // namespace

std::expected<SSL_CTX*, std::string> tls_context() {
    static const std::expected<SSL_CTX*, std::string> context = make_context();
    return context;
}

SSL_SESSION* take_resumption(const std::string& server) { return resumption_store().find(server); }

std::string tls_error_text() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return std::string(kNoErrorText);
    const char* reason = ERR_reason_error_string(code);
    if (reason == nullptr) return std::string(kNoErrorText);
    return reason;
}

}  // namespace http
