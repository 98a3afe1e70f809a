// The connect step with the system's look-up, attempts and clock put in place
// by the test: the order of attempts, how long each may wait, and the texts of
// its failures. Successful attempts connect for real, to a loopback listener.
#include "http_client/transport/connector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_client/settings.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using http::ConnectSystem;
using platform::SocketAddress;
using Clock = ConnectSystem::Clock;

// Trace: 3s+3ns halves its 3 seconds to 1s+500ms and its 3ns to 1ns, rounding down, giving
// 1s+500ms+1ns; 0 stays 0.
TEST(HalfOf, WholeSecondsAndNanosecondsHalvedApart) {
    struct Case {
        std::chrono::nanoseconds wait, half;
    };
    const Case cases[] = {
        {30s, 15s},
        {29s, 14s + 500ms},
        {1s + 1ns, 500ms},
        {3s + 3ns, 1s + 500ms + 1ns},
        {999ns, 499ns},
        {0ns, 0ns},
        {15s - 1ns, 7s + 499'999'999ns},
    };
    for (const Case& c : cases) EXPECT_EQ(http::half_of(c.wait), c.half) << c.wait.count();
}

// The literal is always valid, so the result is dereferenced unchecked.
SocketAddress v4(std::uint16_t port) { return *platform::literal_address("127.0.0.1", port); }

std::uint16_t port_of(const SocketAddress& address) { return address.port(); }

// A system whose clock moves only when the test's look-up or attempts move it.
struct FakeSystem {
    Clock::time_point now = Clock::time_point{} + 1000s;
    std::vector<std::string> lookups;
    // One entry per attempt, in order: the port tried and the wait the connector granted it.
    std::vector<std::pair<std::uint16_t, std::chrono::nanoseconds>> attempts;  // port, wait
    std::chrono::nanoseconds lookup_takes{0};
    // Returned as is by every look-up; left unset it is an empty list.
    std::expected<std::vector<SocketAddress>, std::string> found;
    // Per attempt: how long it takes; a refusal unless `connect_to` names a real port.
    std::chrono::nanoseconds attempt_takes{0};
    std::uint16_t connect_to = 0;

    // The functions capture `this`, so the FakeSystem must outlive the returned ConnectSystem;
    // error_text keeps both alive across the call.
    ConnectSystem system() {
        return ConnectSystem{
            [this] { return now; },
            [this](const std::string& host, std::uint16_t port) {
                lookups.push_back(host + ":" + std::to_string(port));
                now += lookup_takes;
                return found;
            },
            [this](const SocketAddress& address, std::chrono::nanoseconds wait)
                -> std::expected<platform::Socket, platform::IoError> {
                attempts.emplace_back(port_of(address), wait);
                // An attempt slower than its wait ends when its wait does, as a real timeout
                // would, so the clock never jumps past the granted time.
                now += std::min(attempt_takes, wait);
                if (connect_to != 0 && port_of(address) == connect_to) {
                    // Only this port connects for real, to the test's loopback listener.
                    return platform::Socket::connect(address, 1s);
                }
                // Slower than the wait reports a timeout; faster reports an immediate refusal,
                // rendered as "Connection refused (os error 111)".
                if (attempt_takes >= wait) {
                    return std::unexpected(platform::IoError::message(
                        platform::IoErrorKind::TimedOut, "connection timed out"));
                }
                return std::unexpected(platform::IoError::os(ECONNREFUSED));
            },
        };
    }
};

std::string error_text(std::string_view host, std::uint16_t port, FakeSystem& fake) {
    auto system = fake.system();
    // The deadline is fixed from the clock before the look-up, so time the look-up spends comes
    // out of the attempts' share.
    auto socket = http::connect_tcp(host, port, fake.now + http::kConnectTimeout, system);
    if (socket) return "connected";
    return http::render(socket.error());
}

TEST(Connector, LiteralAddressIsTheOnlyAttemptWithTheWholeWait) {
    FakeSystem fake;
    EXPECT_EQ(error_text("127.0.0.1", 9, fake),
              "Connection Failed: Connect error: Connection refused (os error 111)");
    EXPECT_TRUE(fake.lookups.empty());
    ASSERT_EQ(fake.attempts.size(), 1u);
    // A literal host skips the look-up and its one attempt gets all of kConnectTimeout, 30s here.
    EXPECT_EQ(fake.attempts[0], std::make_pair(std::uint16_t{9}, std::chrono::nanoseconds(30s)));
}

TEST(Connector, SeveralAddressesInOrderEachWithHalfOfWhatIsLeft) {
    FakeSystem fake;
    fake.found = std::vector<SocketAddress>{v4(1), v4(2), v4(3)};
    fake.attempt_takes = 1h;  // every attempt waits its whole time and times out
    EXPECT_EQ(error_text("dual.test", 443, fake),
              "Connection Failed: Connect error: connection timed out");
    EXPECT_EQ(fake.lookups, std::vector<std::string>{"dual.test:443"});
    using Attempt = std::pair<std::uint16_t, std::chrono::nanoseconds>;
    // Each attempt gets half of what is left to the deadline: 30s gives 15s; 15s used leaves 15s,
    // giving 7500ms; 7500ms more leaves 7500ms, giving 3750ms.
    EXPECT_EQ(fake.attempts, (std::vector<Attempt>{{1, 15s}, {2, 7500ms}, {3, 3750ms}}));
}

TEST(Connector, FallsBackToTheNextAddressAndConnects) {
    testing_support::ScriptedServer listener({testing_support::Script().await_close()});
    FakeSystem fake;
    fake.found = std::vector<SocketAddress>{v4(1), v4(listener.port())};
    fake.connect_to = listener.port();
    // Port 1 is refused at once, costing no time, and the second address connects to the listener.
    EXPECT_EQ(error_text("dual.test", 80, fake), "connected");
    ASSERT_EQ(fake.attempts.size(), 2u);
    EXPECT_EQ(fake.attempts[1].first, listener.port());
}

TEST(Connector, LookUpFailures) {
    {
        FakeSystem fake;
        fake.found = std::unexpected(std::string("Name or service not known"));
        EXPECT_EQ(error_text("nowhere.test", 8080, fake),
                  "Dns Failed: resolve dns name 'nowhere.test:8080': Name or service not known");
        // A failed look-up ends the connect step before any attempt.
        EXPECT_TRUE(fake.attempts.empty());
    }
    {
        FakeSystem fake;
        fake.found = std::vector<SocketAddress>{};
        // An empty list is its own failure, naming only the host.
        EXPECT_EQ(error_text("empty.test", 80, fake), "Dns Failed: No ip address for empty.test");
        EXPECT_TRUE(fake.attempts.empty());
    }
    {
        // The look-up has no limit of its own, but what it used counts.
        FakeSystem fake;
        fake.found = std::vector<SocketAddress>{v4(1)};
        fake.lookup_takes = 30s;
        // A 30s look-up uses the whole budget, so no attempt is made and the failure is reported
        // as a read timeout.
        EXPECT_EQ(error_text("slow.test", 80, fake), "Network Error: timed out reading response");
        EXPECT_TRUE(fake.attempts.empty());
    }
    {
        FakeSystem fake;
        fake.found = std::vector<SocketAddress>{v4(1), v4(2)};
        fake.lookup_takes = 29s;
        fake.attempt_takes = 1h;
        // The look-up's time counts: one second is left to halve.
        EXPECT_EQ(error_text("slow.test", 80, fake),
                  "Connection Failed: Connect error: connection timed out");
        using Attempt = std::pair<std::uint16_t, std::chrono::nanoseconds>;
        // 29s leaves 1s: the first attempt gets 500ms and uses it all, leaving 500ms, so the
        // second gets 250ms.
        EXPECT_EQ(fake.attempts, (std::vector<Attempt>{{1, 500ms}, {2, 250ms}}));
    }
}

}  // namespace
