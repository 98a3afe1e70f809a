// The store that server chains are verified against: the trusted roots, each
// parsed only when a chain asks for a certificate of its name. Parsing a
// certificate is the costly part of making the TLS configuration, and a
// handshake needs one or two of the roots.
#pragma once

#include <openssl/x509_vfy.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "http_client/transport/tls_config.h"

namespace http {

// A store that finds `roots` by subject name. The roots must outlive it.
std::expected<X509_STORE*, std::string> make_root_store(std::span<const RootCertificate> roots);

// The subject name of a DER-encoded certificate, as its DER bytes; empty when
// the encoding is not that of a certificate.
std::string_view subject_of(std::string_view certificate);

}  // namespace http
