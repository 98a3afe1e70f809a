// The system's socket headers, for the platform files that speak the socket
// calls both systems share (addresses, name look-up): Winsock's on Windows,
// the POSIX ones elsewhere.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <vector>

#include "platform/socket.h"

namespace platform {

// The addresses of a look-up's result list, in its order.
std::vector<SocketAddress> addresses_of(const addrinfo* found);

}  // namespace platform
