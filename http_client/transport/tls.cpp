// The TLS stream. OpenSSL reaches the socket only through a small BIO of our
// own over the platform socket, so that interrupted calls are repeated in the
// one place they always are, and a reset or an abort under TLS is the same
// I/O error as under a plain connection.
#include "http_client/transport/tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <optional>
#include <string>

#include "http_client/text/ascii.h"
#include "http_client/transport/tls_config.h"

namespace http {

namespace {

constexpr std::string_view kParsingPrefix = "parsing '";
constexpr std::string_view kInvalidDnsNameText = "invalid dns name";
constexpr std::string_view kCreationFailedText = "tls connection creation failed";
constexpr std::string_view kInitFailedText = "tls connection init failed";
constexpr std::size_t kMaxDnsNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool is_label_byte(char c) {
    auto b = static_cast<unsigned char>(c);
    return ascii::is_alpha(b) || ascii::is_digit(b) || c == '-' || c == '_';
}

// What the BIO reads from and writes to, and the I/O error it met last.
struct SocketLink {
    platform::Socket socket;
    std::optional<IoError> failure;
};

int link_write(BIO* bio, const char* data, int size) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    auto sent =
        link->socket.write_all(std::as_bytes(std::span(data, static_cast<std::size_t>(size))));
    if (!sent) {
        link->failure = std::move(sent.error());
        return -1;
    }
    return size;
}

int link_read(BIO* bio, char* data, int size) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    auto n =
        link->socket.read(std::as_writable_bytes(std::span(data, static_cast<std::size_t>(size))));
    if (!n) {
        link->failure = std::move(n.error());
        return -1;
    }
    return static_cast<int>(*n);
}

long link_control(BIO*, int command, long, void*) {
    // Writes go out at once; there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int link_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* link_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket link");
        if (m == nullptr) return m;
        BIO_meth_set_write(m, link_write);
        BIO_meth_set_read(m, link_read);
        BIO_meth_set_ctrl(m, link_control);
        BIO_meth_set_create(m, link_create);
        return m;
    }();
    return method;
}

// The TLS layer's account of a failure, preferring the socket's own error.
Cause failure_cause(SSL* ssl, const SocketLink& link) {
    if (link.failure) return *link.failure;
    std::string text = tls_error_text();
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
        text += " (";
        text += X509_verify_cert_error_string(verified);
        text += ')';
    }
    return text;
}

bool unexpected_end(unsigned long code) {
    return ERR_GET_LIB(code) == ERR_LIB_SSL &&
           ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

class TlsStream final : public Stream {
  public:
    TlsStream(platform::Socket socket, std::string server)
        : link_{std::move(socket), std::nullopt}, server_(std::move(server)) {}
    ~TlsStream() override {
        if (ssl_ == nullptr) return;
        // Say goodbye when the session is sound; a peer that has gone makes
        // the alert fail, which changes nothing.
        if (handshaken_ && !broken_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ERR_clear_error();
    }
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Builds the session; the TLS layer's error text when it cannot.
    std::optional<std::string> create(SSL_CTX* context) {
        ssl_ = SSL_new(context);
        if (ssl_ == nullptr) return tls_error_text();
        BIO* bio = BIO_new(link_method());
        if (bio == nullptr) return tls_error_text();
        BIO_set_data(bio, &link_);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_app_data(ssl_, &server_);
        return std::nullopt;
    }

    SSL* ssl() { return ssl_; }
    const SocketLink& link() const { return link_; }

    std::optional<Cause> handshake() {
        ERR_clear_error();
        link_.failure.reset();
        if (SSL_connect(ssl_) == 1) {
            handshaken_ = true;
            return std::nullopt;
        }
        broken_ = true;
        return failure_cause(ssl_, link_);
    }

    ReadResult read(std::span<std::byte> out) override {
        if (out.empty()) return 0;
        ERR_clear_error();
        link_.failure.reset();
        const int want = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
        const int n = SSL_read(ssl_, out.data(), want);
        if (n > 0) return static_cast<std::size_t>(n);
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;  // the peer's close_notify
        broken_ = true;
        if (link_.failure) return std::unexpected(*link_.failure);
        const unsigned long code = ERR_peek_last_error();
        if ((error == SSL_ERROR_SSL && unexpected_end(code)) ||
            (error == SSL_ERROR_SYSCALL && code == 0)) {
            // The connection ended without close_notify: an end, but not an
            // orderly one.
            ERR_clear_error();
            clean_end_ = false;
            return 0;
        }
        return std::unexpected(IoError::message(IoErrorKind::InvalidData, tls_error_text()));
    }

    std::expected<void, IoError> write_all(std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            ERR_clear_error();
            link_.failure.reset();
            const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            const int n = SSL_write(ssl_, bytes.data(), want);
            if (n <= 0) {
                broken_ = true;
                if (link_.failure) return std::unexpected(*link_.failure);
                return std::unexpected(IoError::message(IoErrorKind::Other, tls_error_text()));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::expected<bool, IoError> idle_and_open() override {
        // Decrypted bytes waiting inside the TLS layer count as a waiting byte.
        if (SSL_pending(ssl_) > 0) return false;
        return link_.socket.idle_and_open();
    }

    bool ended_cleanly() const override { return clean_end_; }

  private:
    SocketLink link_;
    std::string server_;  // the resumption store's key for this server
    SSL* ssl_ = nullptr;
    bool handshaken_ = false;
    bool broken_ = false;
    bool clean_end_ = true;
};

}  // namespace

bool is_dns_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > kMaxDnsNameLength) return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > kMaxLabelLength) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!is_label_byte(c)) return false;
        }
        start = end + 1;
    }
    return true;
}

std::expected<std::unique_ptr<Stream>, TransportError> start_tls(platform::Socket socket,
                                                                 std::string_view host,
                                                                 std::uint16_t port) {
    // The server name: the host with an IPv6 address's brackets removed.
    const bool is_address = platform::literal_address(host, port).has_value();
    std::string name(host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2)
                                                                  : host);
    if (!is_address && !is_dns_name(name)) {
        return std::unexpected(transport_error(TransportKind::DnsFailed,
                                               std::string(kParsingPrefix) + name + "'",
                                               std::string(kInvalidDnsNameText)));
    }
    auto creation_failed = [](std::string text) {
        return std::unexpected(transport_error(TransportKind::NetworkError,
                                               std::string(kCreationFailedText), std::move(text)));
    };
    auto context = tls_context();
    if (!context) return creation_failed(context.error());

    // Resumption data is kept per server name (or address) and port.
    const std::string server = name + ":" + std::to_string(port);
    auto stream = std::make_unique<TlsStream>(std::move(socket), server);
    if (auto failed = stream->create(*context)) return creation_failed(std::move(*failed));
    SSL* ssl = stream->ssl();

    // A name for the server name indication and the certificate's DNS names;
    // an address only for the certificate's IP addresses.
    if (name.ends_with('.')) name.pop_back();
    bool set = false;
    if (is_address) {
        set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 &&
              SSL_set1_host(ssl, name.c_str()) == 1;
    }
    if (!set) return creation_failed(tls_error_text());
    if (SSL_SESSION* earlier = take_resumption(server)) {
        SSL_set_session(ssl, earlier);
        SSL_SESSION_free(earlier);
    }

    if (auto failed = stream->handshake()) {
        return std::unexpected(transport_error(TransportKind::ConnectionFailed,
                                               std::string(kInitFailedText), std::move(*failed)));
    }
    return stream;
}

}  // namespace http
