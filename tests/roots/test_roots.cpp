// The roots that test builds trust: the compiled-in set and, in addition, every
// certificate in the PEM file that MEVO_TEST_ROOTS names (a throwaway CA made
// at test time). Linked in place of the program's own definition, which has no
// such way in.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/transport/tls_config.h"

namespace http {

namespace {
#include "http_client/trust/root_certificates.inc"

std::vector<std::string> read_pem_file(const char* path) {
    std::vector<std::string> ders;
    BIO* file = BIO_new_file(path, "r");
    if (file == nullptr) return ders;
    while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        int size = i2d_X509(certificate, &der);
        if (size > 0)
            ders.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
        OPENSSL_free(der);
        X509_free(certificate);
    }
    BIO_free(file);
    return ders;
}

}  // namespace

std::span<const RootCertificate> trusted_roots() {
    static const std::vector<std::string> extra = [] {
        const char* path = std::getenv("MEVO_TEST_ROOTS");
        return path == nullptr ? std::vector<std::string>{} : read_pem_file(path);
    }();
    static const std::vector<RootCertificate> roots = [] {
        std::vector<RootCertificate> all(std::begin(kRootCertificates),
                                         std::end(kRootCertificates));
        for (const std::string& der : extra) all.push_back({"test root", der});
        return all;
    }();
    return roots;
}

}  // namespace http
