// The scripted server seen from a raw socket client: what it records, and what
// its sends, closes and resets look like on the client's side.
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using testing_support::Script;
using testing_support::ScriptedServer;

// A blocking loopback client socket.
class Client {
  public:
    // The result of connect is stored rather than asserted, so each test checks connected()
    // itself.
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }
    // A copy would close the same descriptor twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE rather than raise SIGPIPE in
        // the test process. A short send also fails the assertion.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // This half-close gives the server EOF while the client can still read its answer.
    void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Setting -1 keeps the destructor from closing a descriptor that close() already released.
        fd_ = -1;
    }

    std::string read_some() {
        char buffer[256];
        // A single recv of at most 256 bytes. EOF and errors both give an empty string.
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Everything up to EOF; `error` gets the errno that ended the read instead, if any.
    std::string read_to_end(int* error = nullptr) {
        std::string all;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                all.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // A read cut short by a signal is retried, not taken as the end.
            if (n < 0 && errno == EINTR) continue;
            // 0 marks an orderly EOF. A failed recv leaves its errno, such as ECONNRESET.
            if (error != nullptr) *error = n < 0 ? errno : 0;
            return all;
        }
    }

  private:
    int fd_;
    bool connected_ = false;
};

constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(ScriptedServer, RecordsTheHeadBeforeItAnswers) {
    ScriptedServer server({Script().await_head().send("HTTP/1.1 200 OK\r\n\r\nhi")});
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    client.send(kRequest);
    int error = -1;
    EXPECT_EQ(client.read_to_end(&error), "HTTP/1.1 200 OK\r\n\r\nhi");
    EXPECT_EQ(error, 0);  // the script's end closed orderly
    // The recorded head keeps its blank line, byte for byte as sent.
    EXPECT_EQ(server.heads(), std::vector<std::string>{std::string(kRequest)});
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.url("/a?b"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a?b");
}

TEST(ScriptedServer, HeadsEndAtEitherBlankLineAndMayArriveByteByByte) {
    ScriptedServer server({Script().await_head().await_head().send("ok").close()});
    Client client(server.port());
    // The head arrives one byte at a time. A bare LF blank line ends the first head, and CRLF ends
    // the second.
    for (char c : std::string_view("A\n\nB\r\n\r\n")) client.send(std::string_view(&c, 1));
    EXPECT_EQ(client.read_to_end(), "ok");
    EXPECT_EQ(server.heads(), (std::vector<std::string>{"A\n\n", "B\r\n\r\n"}));
}

TEST(ScriptedServer, BytesPastOneHeadStayForTheNext) {
    ScriptedServer server({Script().await_head().await_head().send("ok")});
    Client client(server.port());
    // Both heads come in one send, and the bytes past the first head are kept for the second
    // await_head.
    client.send("A\r\n\r\nB\n\n");
    EXPECT_EQ(client.read_to_end(), "ok");
    EXPECT_EQ(server.heads(), (std::vector<std::string>{"A\r\n\r\n", "B\n\n"}));
}

TEST(ScriptedServer, EofEndsTheHeadWithWhatCame) {
    ScriptedServer server({Script().await_head().send("late")});
    Client client(server.port());
    // The partial head "GET / HT" is recorded once the client's half-close brings EOF.
    client.send("GET / HT");
    client.shutdown_write();
    EXPECT_EQ(client.read_to_end(), "late");
    EXPECT_EQ(server.heads(), std::vector<std::string>{"GET / HT"});
}

TEST(ScriptedServer, ClientThatSendsNothingRecordsNoHead) {
    ScriptedServer server({Script().await_head().close()});
    {
        Client client(server.port());
        client.shutdown_write();
        // The accepted connection counts, but no head is recorded when no bytes arrived.
        EXPECT_EQ(client.read_to_end(), "");
    }
    EXPECT_TRUE(server.heads().empty());
    EXPECT_EQ(server.connections(), 1u);
}

TEST(ScriptedServer, CloseWithUnreadRequestIsStillAnOrderlyEnd) {
    ScriptedServer server({Script().close()});
    Client client(server.port());
    client.send(kRequest);
    int error = -1;
    // Closing with the request unread still reaches the client as EOF with error 0, not as a
    // reset.
    EXPECT_EQ(client.read_to_end(&error), "");
    EXPECT_EQ(error, 0);
}

TEST(ScriptedServer, ResetReachesTheClientAsConnectionReset) {
    ScriptedServer server({Script().await_head().send("partial").reset()});
    Client client(server.port());
    client.send(kRequest);
    int error = 0;
    // "partial" may be read before the reset, so only the error is checked.
    client.read_to_end(&error);
    EXPECT_EQ(error, ECONNRESET);
}

TEST(ScriptedServer, AwaitCloseWaitsForTheClientsEnd) {
    ScriptedServer server({Script().await_close().send("after")});
    Client client(server.port());
    // await_close drops these bytes, and they are recorded as no head.
    client.send("anything, discarded");
    client.shutdown_write();
    EXPECT_EQ(client.read_to_end(), "after");
    EXPECT_TRUE(server.heads().empty());
}

TEST(ScriptedServer, SendRepeatedStreamsEveryByte) {
    // Three mebibytes plus 7, so the count is not a round multiple of any buffer size.
    constexpr std::size_t kCount = 3 * 1024 * 1024 + 7;
    ScriptedServer server({Script().send_repeated('z', kCount)});
    Client client(server.port());
    std::string got = client.read_to_end();
    EXPECT_EQ(got.size(), kCount);
    EXPECT_EQ(got.find_first_not_of('z'), std::string::npos);
}

TEST(ScriptedServer, LaterConnectionsPlayTheLastScript) {
    // Scripts go to connections in order, and the last one is replayed for the third connection.
    ScriptedServer server({Script().send("one"), Script().send("two")});
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        Client client(server.port());
        got.push_back(client.read_to_end());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "two"}));
    EXPECT_EQ(server.connections(), 3u);
    // Accept serials increase with the order of accepts.
    auto serials = server.accept_serials();
    ASSERT_EQ(serials.size(), 3u);
    EXPECT_LT(serials[0], serials[1]);
    EXPECT_LT(serials[1], serials[2]);
}

TEST(ScriptedServer, CountsAConnectionTheAcceptThreadHasNotTakenYet) {
    ScriptedServer server({Script().await_close()});
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    // The count is already 1 right after connect returns, with no bytes exchanged.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(ScriptedServer, SerialsOrderConnectionsAcrossServers) {
    ScriptedServer first({Script().send("1")});
    ScriptedServer second({Script().send("2")});
    {
        Client client(second.port());
        EXPECT_EQ(client.read_to_end(), "2");
    }
    {
        Client client(first.port());
        EXPECT_EQ(client.read_to_end(), "1");
    }
    // The serials come from one sequence shared by all servers, so second's earlier accept has the
    // smaller number.
    EXPECT_LT(second.accept_serials().at(0), first.accept_serials().at(0));
}

// The first connection sleeps far longer than any test runs; the second is
// answered meanwhile, and the destructor cuts the sleep short.
TEST(ScriptedServer, APauseHoldsOnlyItsOwnConnection) {
    // The one-hour pause applies to the first connection only.
    ScriptedServer server(
        {Script().await_head().send("a").pause(1h).send("never"), Script().send("b")});
    Client sleeper(server.port());
    sleeper.send(kRequest);
    EXPECT_EQ(sleeper.read_some(), "a");
    Client other(server.port());
    EXPECT_EQ(other.read_to_end(), "b");
    EXPECT_EQ(server.heads(), std::vector<std::string>{std::string(kRequest)});
}

TEST(ScriptedServer, ClientGoneMidSendIsNoError) {
    // 64 MiB is far more than the socket buffers hold, so the server is still sending when the
    // client closes.
    ScriptedServer server({Script().send_repeated('x', 64 * 1024 * 1024).send("more")});
    {
        Client client(server.port());
        ASSERT_TRUE(client.connected());
    }
    // The server's failed send after the client has gone produces no test failure.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(ScriptedServer, BindFailureFailsTheTestLoudly) {
    ScriptedServer holder({Script()});
    std::uint16_t taken = holder.port();
    // EXPECT_NONFATAL_FAILURE catches the failure raised by a bind on the held port and checks its
    // text.
    EXPECT_NONFATAL_FAILURE(ScriptedServer again({Script()}, taken), "bind 127.0.0.1 port");
}

}  // namespace
