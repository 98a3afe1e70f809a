// The system's socket headers, for the platform files that speak the socket
// calls both systems share (addresses, name look-up): Winsock's on Windows,
// the POSIX ones elsewhere; and the one thing of a look-up the systems word
// differently.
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

#include <string>

#include "platform/socket.h"

namespace platform {

// The text of getaddrinfo's failure `code`, read right after the call (so
// that a system error code it leaves behind is still there).
std::string resolver_error_text(int code);

}  // namespace platform
