// Connection attempts against their deadline.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket.h"

namespace {

using namespace std::chrono_literals;

TEST(Connect, AttemptThatIsNeverAnsweredTimesOut) {
    // A listener that never accepts, with its queue full: the system drops
    // further connection requests, as a host behind a silent firewall would.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port, read back by getsockname below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 asks for the shortest queue the system allows.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    auto target = platform::literal_address("127.0.0.1", ntohs(address.sin_port));
    ASSERT_TRUE(target.has_value());

    // The connected sockets are kept open so they go on filling the queue; letting them close
    // could free a place and let a later attempt succeed.
    std::vector<platform::Socket> queued;
    std::optional<platform::IoError> failure;
    // How many requests the queue holds first is up to the system, so attempts go on, at most
    // eight, until one fails; each may wait 300 ms.
    for (int i = 0; i < 8 && !failure; ++i) {
        auto socket = platform::Socket::connect(*target, 300ms);
        if (socket) {
            queued.push_back(std::move(*socket));
        } else {
            failure = socket.error();
        }
    }
    ::close(listener);
    ASSERT_TRUE(failure.has_value()) << "the listener's queue never filled";
    EXPECT_EQ(failure->kind(), platform::IoErrorKind::TimedOut);
    EXPECT_EQ(platform::render(*failure), "connection timed out");
}

TEST(Connect, LiteralAddressesOnly) {
    EXPECT_TRUE(platform::literal_address("127.0.0.1", 8112).has_value());
    EXPECT_TRUE(platform::literal_address("[::1]", 80).has_value());
    // Rejected: names that would need a look-up, IPv6 without brackets, IPv4 in brackets, a
    // trailing dot, an unclosed bracket and the empty string.
    for (auto host : {"localhost", "::1", "[127.0.0.1]", "127.0.0.1.", "[::1", ""}) {
        EXPECT_FALSE(platform::literal_address(host, 80).has_value()) << host;
    }
}

}  // namespace
