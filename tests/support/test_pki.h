// A throwaway certificate authority and server certificates, made with the
// `openssl` command when a test first asks for them, so that no key is ever
// kept in the tree.
#pragma once

#include <string>

namespace testing_support {

// Paths of PEM files. Every leaf is valid for 30 days from its making and has
// extendedKeyUsage serverAuth.
struct TestPki {
    std::string dir;      // a fresh temporary folder holding every file below
    std::string ca_cert;  // the test CA (ECDSA P-256, CA:TRUE) that test builds trust
    // RSA 2048 and ECDSA P-256 leaves signed by the CA, for DNS:localhost,
    // DNS:tls.test, DNS:dual.test, IP:127.0.0.1 and IP:::1.
    std::string rsa_cert, rsa_key;
    std::string ec_cert, ec_key;
    std::string other_cert, other_key;  // signed by the CA, for DNS:other.test only
    // The same names as the rsa and ec leaves, signed by a second CA that
    // nobody trusts.
    std::string untrusted_cert, untrusted_key;
    // A leaf for DNS:tls.test and IP:127.0.0.1 under an intermediate (signed by
    // the CA) that permits only names within .allowed.test: a client trusting
    // the CA must reject it. The file holds the chain, leaf then intermediate.
    std::string constrained_cert, constrained_key;
};

// Made once per process on the first call (thread-safe) and removed at exit. A
// failed `openssl` run fails the running test, on every call, with the command's
// own words.
const TestPki& test_pki();

// Makes a test build trust the test CA: it names the CA's file in
// MEVO_TEST_ROOTS, which a test build reads once, when its first TLS connection
// of the process is made; so call this before any https fetch.
void trust_test_ca();

}  // namespace testing_support
