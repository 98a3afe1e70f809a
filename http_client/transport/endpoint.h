// Where a request goes: the scheme, host and port of its URL. It says how to
// connect (plain or TLS) and is the key of the idle-connection pool.
#pragma once

#include <cstdint>
#include <string>

namespace http {

enum class Scheme { Http, Https };

struct Endpoint {
    Scheme scheme;
    // As the URL writes it: a lower-case domain, a dotted IPv4 address, or an
    // IPv6 address in square brackets.
    std::string host;
    std::uint16_t port;  // the URL's port, else the scheme's default

    bool operator==(const Endpoint&) const = default;
};

}  // namespace http
