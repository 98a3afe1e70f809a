// The client's default settings, the only ones it has: nothing in the program
// changes them.
#pragma once

#include <chrono>
#include <cstddef>

namespace http {

// From the start of the connect step to a connected socket, name look-up
// included. Once connected, reads and writes wait without limit.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// A fetch follows at most this many redirects, minus one: the response that
// would be the limit's own fails the fetch instead.
inline constexpr int kRedirectLimit = 5;
// Idle connections that a fetch keeps for its later requests.
inline constexpr std::size_t kIdlePerEndpoint = 1;
inline constexpr std::size_t kIdleInAll = 100;

}  // namespace http
