// Socket addresses: literal IPv4 and IPv6 addresses and the addresses of a
// name look-up, with the calls both systems share.
#include <cstring>
#include <string>

#include "platform/socket_headers.h"

namespace platform {

std::optional<SocketAddress> literal_address(std::string_view host, std::uint16_t port) {
    SocketAddress address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        // inet_pton needs a NUL-terminated string, which a string_view does not promise, hence the
        // copy here and below.
        std::string literal(host.substr(1, host.size() - 2));
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
        std::memcpy(address.storage.data(), &v6, sizeof v6);
        address.length = sizeof v6;
        return address;
    }
    std::string literal(host);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (::inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    std::memcpy(address.storage.data(), &v4, sizeof v4);
    address.length = sizeof v4;
    return address;
}

std::expected<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                               std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(resolver_error_text(rc));
    std::vector<SocketAddress> addresses;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        // An address longer than the 128 bytes of storage is skipped rather than cut short, so
        // every entry kept is whole. The list can therefore come back empty even though
        // getaddrinfo succeeded.
        if (at->ai_addrlen > sizeof(SocketAddress::storage)) continue;
        SocketAddress address;
        std::memcpy(address.storage.data(), at->ai_addr, at->ai_addrlen);
        address.length = static_cast<std::uint32_t>(at->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// The family is read from the header that both address kinds begin with. A default SocketAddress
// is all zeros, which is not AF_INET6, so it takes the IPv4 branch and gives port 0.
std::uint16_t SocketAddress::port() const {
    const auto* address = reinterpret_cast<const sockaddr*>(storage.data());
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

}  // namespace platform
