// Finding the subject name in a certificate's DER without parsing the rest:
// for every trusted root it is exactly the name OpenSSL reads there.
#include "http_client/transport/root_store.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>

#include "tests/support/exact_copy.h"

namespace {

TEST(RootStore, SubjectOfEveryRootIsTheParsedSubject) {
    const auto roots = http::trusted_roots();
    ASSERT_GE(roots.size(), 121u);
    for (const http::RootCertificate& root : roots) {
        const auto* der = reinterpret_cast<const unsigned char*>(root.der.data());
        X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(root.der.size()));
        ASSERT_NE(certificate, nullptr) << root.name;
        unsigned char* name = nullptr;
        const int size = i2d_X509_NAME(X509_get_subject_name(certificate), &name);
        const std::string expected(reinterpret_cast<char*>(name), static_cast<std::size_t>(size));
        OPENSSL_free(name);
        X509_free(certificate);
        testing_support::ExactCopy copy(root.der);
        EXPECT_EQ(http::subject_of(copy.view()), expected) << root.name;
    }
}

TEST(RootStore, BrokenEncodingsHaveNoSubject) {
    const std::string der(http::trusted_roots().front().der);
    for (std::size_t cut : {0, 1, 2, 4, 10, 40}) {
        testing_support::ExactCopy copy(std::string_view(der).substr(0, cut));
        EXPECT_EQ(http::subject_of(copy.view()), "") << cut;
    }
    testing_support::ExactCopy not_a_certificate("\x02\x01\x00");
    EXPECT_EQ(http::subject_of(not_a_certificate.view()), "");
    // A length that claims more than there is.
    testing_support::ExactCopy overlong("\x30\x84\xff\xff\xff\xff\x30\x00");
    EXPECT_EQ(http::subject_of(overlong.view()), "");
}

}  // namespace
