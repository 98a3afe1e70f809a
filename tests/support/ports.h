// Ports for tests that need one nobody listens on.
#pragma once

#include <cstdint>

namespace testing_support {

// A loopback TCP port that was free a moment ago: an ephemeral port is bound
// and let go again. Nothing listens on it until somebody binds it.
std::uint16_t free_port();

}  // namespace testing_support
