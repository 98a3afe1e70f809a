// The socket layer on real descriptors: the one place that repeats
// interrupted calls, and the peek that tells whether an idle connection is
// still open.
#include "platform/socket.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = platform::Socket(fds[0]);
        theirs = fds[1];
    }
    ~SocketPair() {
        if (theirs >= 0) ::close(theirs);
    }
    platform::Socket ours;
    int theirs = -1;
};

void on_signal(int) {}

TEST(Socket, ReadInterruptedBySignalIsRepeated) {
    // Without SA_RESTART the blocked recv comes back with EINTR.
    struct sigaction action{};
    action.sa_handler = on_signal;
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    SocketPair pair;
    const pthread_t reader = ::pthread_self();
    std::thread peer([&] {
        std::this_thread::sleep_for(100ms);
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::write(pair.theirs, "x", 1), 1);
    });
    std::byte byte{};
    auto n = pair.ours.read(std::span(&byte, 1));
    peer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(n.has_value()) << platform::render(n.error());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(byte, std::byte{'x'});
}

TEST(Socket, IdlePeekTellsOpenFromEndedOrBusy) {
    {
        SocketPair quiet;
        EXPECT_EQ(quiet.ours.idle_and_open(), true);
        // The peek leaves the socket blocking: a read still waits for data.
        std::thread peer([&] {
            std::this_thread::sleep_for(50ms);
            ASSERT_EQ(::write(quiet.theirs, "y", 1), 1);
        });
        std::byte byte{};
        EXPECT_EQ(quiet.ours.read(std::span(&byte, 1)), 1u);
        peer.join();
    }
    {
        SocketPair waiting;
        ASSERT_EQ(::write(waiting.theirs, "z", 1), 1);
        EXPECT_EQ(waiting.ours.idle_and_open(), false);
        // The byte was only peeked at.
        std::byte byte{};
        EXPECT_EQ(waiting.ours.read(std::span(&byte, 1)), 1u);
    }
    {
        SocketPair ended;
        ::close(ended.theirs);
        ended.theirs = -1;
        EXPECT_EQ(ended.ours.idle_and_open(), false);
    }
    {
        platform::Socket gone(::dup(0));
        ::close(static_cast<int>(gone.native_handle()));
        auto peek = gone.idle_and_open();
        ASSERT_FALSE(peek.has_value());
        EXPECT_EQ(platform::render(peek.error()), "Bad file descriptor (os error 9)");
        gone.release();
    }
}

}  // namespace
