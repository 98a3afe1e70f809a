// The idle-connection pool on real sockets: it hands out only connections that
// pass the liveness check, keeps them by scheme, host and port, and keeps to
// its limits.
#include "http_client/transport/idle_pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using http::Connection;
using http::Endpoint;
using http::IdlePool;
using http::Scheme;

// A connection over one end of a socket pair; the test holds the other end.
struct Peer {
    Peer() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        connection = std::make_unique<Connection>(
            std::make_unique<http::PlainStream>(platform::Socket(fds[0])));
        fd = fds[1];
    }
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
    void close() {
        ::close(fd);
        fd = -1;
    }
    std::unique_ptr<Connection> connection;
    int fd = -1;
};

const Endpoint kA{Scheme::Http, "127.0.0.1", 8112};

TEST(IdlePool, HandsOutOnlyLiveConnectionsOfTheSameEndpoint) {
    IdlePool pool(1, 100);
    Peer quiet;
    Connection* kept = quiet.connection.get();
    pool.put(kA, std::move(quiet.connection));
    for (const Endpoint& other :
         {Endpoint{Scheme::Https, "127.0.0.1", 8112}, Endpoint{Scheme::Http, "localhost", 8112},
          Endpoint{Scheme::Http, "127.0.0.1", 8113}}) {
        auto none = pool.take_alive(other);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(*none, nullptr);
    }
    auto taken = pool.take_alive(kA);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->get(), kept);
    EXPECT_EQ(pool.size(), 0u);
}

TEST(IdlePool, EndedBusyOrLeftoverConnectionsAreClosed) {
    Peer ended, busy, leftover;
    ended.close();
    ASSERT_EQ(::write(busy.fd, "x", 1), 1);
    // Two bytes arrive; the buffer takes both and one is left unread.
    ASSERT_EQ(::write(leftover.fd, "ab", 2), 2);
    std::byte one{};
    ASSERT_EQ(leftover.connection->read(std::span(&one, 1)), 1u);
    for (Peer* peer : {&ended, &busy, &leftover}) {
        IdlePool pool(1, 100);
        pool.put(kA, std::move(peer->connection));
        auto taken = pool.take_alive(kA);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(*taken, nullptr);
        EXPECT_EQ(pool.size(), 0u);
    }
    // The busy connection was closed: its peer sees it go (a reset, as a byte
    // was left unread).
    char byte;
    EXPECT_LE(::read(busy.fd, &byte, 1), 0);
}

TEST(IdlePool, FailedPeekIsAnError) {
    IdlePool pool(1, 100);
    int fd = ::dup(0);
    auto connection =
        std::make_unique<Connection>(std::make_unique<http::PlainStream>(platform::Socket(fd)));
    pool.put(kA, std::move(connection));
    // Not a socket: the peek fails with the system's error.
    auto taken = pool.take_alive(kA);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(platform::render(taken.error()), "Socket operation on non-socket (os error 88)");
}

TEST(IdlePool, KeepsToItsLimits) {
    IdlePool pool(1, 2);
    Peer first, second, third;
    pool.put(kA, std::move(first.connection));
    pool.put(kA, std::move(second.connection));  // one per endpoint: the first goes
    EXPECT_EQ(pool.size(), 1u);
    const Endpoint kB{Scheme::Http, "127.0.0.1", 1};
    const Endpoint kC{Scheme::Http, "127.0.0.1", 2};
    pool.put(kB, std::move(third.connection));
    Peer fourth;
    pool.put(kC, std::move(fourth.connection));  // two in all: the oldest (kA) goes
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(*pool.take_alive(kA), nullptr);
    char byte;
    EXPECT_EQ(::read(first.fd, &byte, 1), 0);
    EXPECT_EQ(::read(second.fd, &byte, 1), 0);
}

}  // namespace
