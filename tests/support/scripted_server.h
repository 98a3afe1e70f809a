// A loopback HTTP peer for tests: per accepted connection it records the raw
// request head and plays a script of sends, pauses, closes and resets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/listener.h"

namespace testing_support {

// What the server does on one connection, step by step.
class Script {
  public:
    // Reads until "\r\n\r\n" or "\n\n" and records the bytes read, terminator
    // included, as one request head of this connection; EOF also ends the step
    // and records what came (nothing, when nothing came). Bytes past the
    // terminator stay for the next step. Recorded before any later step runs.
    Script& await_head();
    // Writes all bytes; a peer that has gone (EPIPE, ECONNRESET) is not an error.
    Script& send(std::string bytes);
    // Streams `count` copies of `byte` in bounded pieces.
    Script& send_repeated(char byte, std::size_t count);
    Script& pause(std::chrono::milliseconds ms);
    // Orderly close: shuts down the write side (the peer reads EOF), discards what
    // the peer still sends until it closes, then closes. Waiting for the peer keeps
    // unread request bytes from turning the close into a reset.
    Script& close();
    // SO_LINGER {1, 0} and close: the peer sees ECONNRESET.
    Script& reset();
    // On a plain connection the same as close(). Over TLS the same orderly TCP
    // close but without the close_notify alert, as a peer that just drops the
    // connection: the client reads an EOF that TLS calls unexpected.
    Script& close_without_notify();
    // Reads and discards until the peer closes its side (EOF or error).
    Script& await_close();

    enum class Op {
        AwaitHead,
        Send,
        SendRepeated,
        Pause,
        Close,
        Reset,
        AwaitClose,
        CloseWithoutNotify
    };
    struct Step {
        Op op;
        std::string bytes;
        char byte = 0;
        std::size_t count = 0;
        std::chrono::milliseconds ms{0};
    };
    const std::vector<Step>& steps() const { return steps_; }

  private:
    std::vector<Step> steps_;
};

// Listens on 127.0.0.1:port (0 = an ephemeral port). Connection i plays scripts[i];
// connections beyond the list play the last script (an empty list: close at once).
// A script that ends without close() or reset() closes as close() does.
//
// A failed socket, bind or listen adds a gtest failure to the running test (so
// the test fails loudly, naming the port and the system's reason); port() is then
// 0 and nothing is ever accepted.
//
// The destructor stops accepting, cuts short any step still waiting (pause, read,
// write), closes every connection and joins all threads.
class ScriptedServer {
  public:
    // `host` is "127.0.0.1" or "::1".
    explicit ScriptedServer(std::vector<Script> scripts, std::uint16_t port = 0,
                            std::string host = "127.0.0.1");
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // "http://<host>:<port>" (an IPv6 host in brackets) followed by `path_and_query`.
    std::string url(std::string_view path_and_query) const;
    // Every recorded request head, connection by connection in order of
    // acceptance, and within a connection in the order read. A connection whose
    // script has not reached await_head() contributes nothing.
    std::vector<std::string> heads() const;
    // The same heads, one list per accepted connection.
    std::vector<std::vector<std::string>> heads_by_connection() const;
    // Connections accepted so far, counting any that the system has already
    // queued for this listener when the call is made.
    std::size_t connections() const;
    // For each accepted connection, in order of acceptance, a number from one
    // counter shared by all servers of the process: which server a client
    // reached first can be told across servers.
    std::vector<std::uint64_t> accept_serials() const;

  private:
    Listener listener_;
};

}  // namespace testing_support
