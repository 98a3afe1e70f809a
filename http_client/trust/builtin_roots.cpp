// The roots the program trusts: the compiled-in set of public certification
// authorities made by scripts/gen-root-certs.py. Test builds link their own
// definition instead, so the program itself has no way to add a root.
#include <cstddef>
#include <span>
#include <string_view>

#include "http_client/transport/tls_config.h"

namespace http {

namespace {
#include "http_client/trust/root_certificates.inc"
}  // namespace

std::span<const RootCertificate> trusted_roots() { return kRootCertificates; }

static_assert(std::size(kRootCertificates) == kRootCertificateCount);

}  // namespace http
