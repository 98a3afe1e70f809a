// What ScriptedServer and TlsServer share: the loopback listener with its accept
// thread and per-connection records, and the playing of a script on one
// accepted socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

class Script;

// Listens on host:port, accepts from its own thread and runs the owner's serve
// function on a thread per connection. Connection i gets scripts[i]; beyond the
// list the last one, and an empty list gives a script without steps.
//
// Every wait of the accept thread, and of connection threads that watch
// stop_fd(), ends when stop() is called, so that stop() never hangs on a client
// that keeps its connection open.
class Listener {
  public:
    // What is kept for one accepted connection; an owner that keeps more
    // derives from it and hands start() a function making its own.
    struct Connection {
        virtual ~Connection() = default;
        int fd = -1;  // owned by the serve function from its start
        std::uint64_t serial = 0;
        std::thread thread;
        std::vector<std::string> heads;  // guarded by mutex()
    };
    using Make = std::function<std::unique_ptr<Connection>()>;
    using Serve = std::function<void(Connection&, const Script&)>;

    // `host` is "127.0.0.1" or "::1".
    Listener(std::vector<Script> scripts, std::string host);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Opens the listener and starts accepting. The reason it failed, naming
    // host and port, or "" when it stands; after a failure port() is 0 and
    // nothing is ever accepted.
    std::string start(std::uint16_t port, Serve serve, Make make = {});
    // Stops accepting, ends every wait on stop_fd(), joins all threads and
    // drops the records. Later calls do nothing.
    void stop();

    std::uint16_t port() const { return port_; }
    // Readable once stop() has begun.
    int stop_fd() const { return stop_pipe_[0]; }
    // "<scheme>://<host>:<port>" (an IPv6 host in brackets) followed by `path_and_query`.
    std::string url(std::string_view scheme, std::string_view path_and_query) const;

    std::vector<std::string> heads() const;
    std::vector<std::vector<std::string>> heads_by_connection() const;
    std::size_t connections() const;
    std::vector<std::uint64_t> accept_serials() const;
    void record_head(Connection& connection, std::string head) const;

    // Takes every connection the system has queued. Called by the accept thread
    // and by the accessors, so that a count read after a client has connected
    // includes that client even when the accept thread has not woken yet.
    void accept_pending() const;
    std::mutex& mutex() const { return mutex_; }
    // In order of acceptance; read with mutex() held.
    const std::vector<std::unique_ptr<Connection>>& accepted() const { return connections_; }

  private:
    std::string open(std::uint16_t port);
    void accept_loop();

    std::vector<Script> scripts_;
    std::string host_;
    Serve serve_;
    Make make_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;  // guards connections_ and every Connection's records
    mutable std::vector<std::unique_ptr<Connection>> connections_;
};

// Plays a script on one accepted non-blocking socket, which it owns, over plain
// TCP; TlsServer's player reads, writes and closes through TLS instead. Every
// wait also ends when the stop fd turns readable.
class ScriptPlayer {
  public:
    ScriptPlayer(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
    virtual ~ScriptPlayer();
    ScriptPlayer(const ScriptPlayer&) = delete;
    ScriptPlayer& operator=(const ScriptPlayer&) = delete;

    bool stopped() const { return stopped_; }
    bool closed() const { return fd_ < 0; }

    // Runs the steps, handing each non-empty head read to `record`; a script
    // that ends with the connection still open closes as close() does.
    void play(const Script& script, const std::function<void(std::string)>& record);

    // Shuts down the write side, drops what the peer still sends on the socket
    // until it closes, then closes.
    void close_orderly();
    void close_with_reset();

  protected:
    static constexpr std::size_t kReadPiece = 4096;

    // Appends what arrives to `pending_`; false at the end, on an error or on stop.
    virtual bool read_some();
    virtual void write_all(const char* data, std::size_t size);
    // Script::close().
    virtual void close();

    // Waits for `events` on the socket; false when the server stops first.
    bool wait(short events);

    std::string pending_;
    bool gone_ = false;  // the client has closed or reset: later sends are moot
    bool stopped_ = false;

  private:
    // The socket's bytes, whatever the player reads through.
    bool receive();
    // Up to and including the first blank line, or all that came before the
    // end; the rest stays pending.
    std::string take_head();
    void pause(std::chrono::milliseconds ms);

    int fd_;
    int stop_fd_;
};

}  // namespace testing_support
