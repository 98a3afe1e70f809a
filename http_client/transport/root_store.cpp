// A lookup of our own inside OpenSSL's store: at first use only the subject
// names of the roots are read (a few DER headers each); a root is parsed and
// added to the store when verification asks for its name.
#include "http_client/transport/root_store.h"

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace http {

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kExplicitVersion = 0xA0;

// One DER element at the front of `der`: its tag, its content, and the whole
// element; nothing when the encoding is broken.
struct Element {
    unsigned char tag;
    std::string_view content;
    std::string_view whole;
};

std::optional<Element> next_element(std::string_view& der) {
    if (der.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
    std::size_t header = 2;
    std::size_t length = byte(1);
    if (length >= 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || der.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | byte(2 + i);
        header += count;
    }
    if (der.size() - header < length) return std::nullopt;
    Element element{byte(0), der.substr(header, length), der.substr(0, header + length)};
    der.remove_prefix(header + length);
    return element;
}

struct Root {
    const RootCertificate* certificate;
    X509_NAME* subject;
    bool in_store = false;
};

// What the lookup works from; it lives as long as the process's TLS
// configuration, that is, to the end of the process.
struct RootIndex {
    std::mutex mutex;
    std::vector<Root> roots;
};

int find_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* found) {
    if (type != X509_LU_X509) return 0;
    auto* index = static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    std::lock_guard lock(index->mutex);
    bool any = false;
    // Every root of that name goes into the store: two roots may share a
    // name, and the store then picks the one whose key signed the chain.
    for (Root& root : index->roots) {
        if (root.in_store || X509_NAME_cmp(root.subject, name) != 0) continue;
        const auto* der = reinterpret_cast<const unsigned char*>(root.certificate->der.data());
        X509* certificate =
            d2i_X509(nullptr, &der, static_cast<long>(root.certificate->der.size()));
        if (certificate == nullptr) continue;
        root.in_store = X509_STORE_add_cert(store, certificate) == 1;
        if (!any) any = X509_OBJECT_set1_X509(found, certificate) == 1;
        X509_free(certificate);
    }
    return any ? 1 : 0;
}

X509_LOOKUP_METHOD* root_lookup_method() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("compiled-in roots");
        if (m != nullptr) X509_LOOKUP_meth_set_get_by_subject(m, find_by_subject);
        return m;
    }();
    return method;
}

}  // namespace

std::string_view subject_of(std::string_view certificate) {
    // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL,
    //   serialNumber, signature, issuer, validity, subject, ... }, ... }
    auto outer = next_element(certificate);
    if (!outer || outer->tag != kSequence) return {};
    std::string_view rest = outer->content;
    auto tbs = next_element(rest);
    if (!tbs || tbs->tag != kSequence) return {};
    rest = tbs->content;
    auto field = next_element(rest);
    if (field && field->tag == kExplicitVersion) field = next_element(rest);
    if (!field || field->tag != kInteger) return {};  // the serial number
    for (int skip = 0; skip < 3; ++skip) {            // signature, issuer, validity
        field = next_element(rest);
        if (!field || field->tag != kSequence) return {};
    }
    auto subject = next_element(rest);
    if (!subject || subject->tag != kSequence) return {};
    return subject->whole;
}

std::expected<X509_STORE*, std::string> make_root_store(std::span<const RootCertificate> roots) {
    auto index = std::make_unique<RootIndex>();
    for (const RootCertificate& root : roots) {
        const std::string_view subject = subject_of(root.der);
        const auto* der = reinterpret_cast<const unsigned char*>(subject.data());
        X509_NAME* name = subject.empty()
                              ? nullptr
                              : d2i_X509_NAME(nullptr, &der, static_cast<long>(subject.size()));
        if (name == nullptr) return std::unexpected(std::string(root.name) + ": no certificate");
        index->roots.push_back(Root{&root, name});
    }
    X509_STORE* store = X509_STORE_new();
    X509_LOOKUP_METHOD* method = root_lookup_method();
    X509_LOOKUP* lookup =
        store != nullptr && method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
    if (lookup == nullptr || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) {
        X509_STORE_free(store);
        for (Root& root : index->roots) X509_NAME_free(root.subject);
        return std::unexpected(std::string("no store for the roots"));
    }
    // The store is the process's for good, and so is its index.
    index.release();
    return store;
}

}  // namespace http
