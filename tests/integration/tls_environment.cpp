// Every test of this suite may fetch https from the test servers: the test CA
// is trusted from the start, before any test makes the process's TLS
// configuration.
#include <gtest/gtest.h>

#include "tests/support/test_pki.h"

namespace {

class TrustTestCa : public testing::Environment {
  public:
    void SetUp() override { testing_support::trust_test_ca(); }
};

[[maybe_unused]] testing::Environment* const kTrustTestCa =
    testing::AddGlobalTestEnvironment(new TrustTestCa);

}  // namespace
