// The scripted loopback server: the listener accepts from its own thread and
// plays each connection's script on a thread of that connection, and every wait
// also watches the listener's stop pipe so that the destructor never hangs on a
// client that keeps its connection open.
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <utility>

namespace testing_support {

Script& Script::await_head() {
    steps_.push_back({Op::AwaitHead, {}});
    return *this;
}
Script& Script::send(std::string bytes) {
    steps_.push_back({Op::Send, std::move(bytes)});
    return *this;
}
Script& Script::send_repeated(char byte, std::size_t count) {
    steps_.push_back({Op::SendRepeated, {}, byte, count});
    return *this;
}
Script& Script::pause(std::chrono::milliseconds ms) {
    steps_.push_back({Op::Pause, {}, 0, 0, ms});
    return *this;
}
Script& Script::close() {
    steps_.push_back({Op::Close, {}});
    return *this;
}
Script& Script::reset() {
    steps_.push_back({Op::Reset, {}});
    return *this;
}
Script& Script::await_close() {
    steps_.push_back({Op::AwaitClose, {}});
    return *this;
}
Script& Script::close_without_notify() {
    steps_.push_back({Op::CloseWithoutNotify, {}});
    return *this;
}

ScriptedServer::ScriptedServer(std::vector<Script> scripts, std::uint16_t port, std::string host)
    : listener_(std::move(scripts), std::move(host)) {
    auto serve = [this](Listener::Connection& connection, const Script& script) {
        ScriptPlayer(connection.fd, listener_.stop_fd()).play(script, [&](std::string head) {
            listener_.record_head(connection, std::move(head));
        });
    };
    if (auto failed = listener_.start(port, serve); !failed.empty()) {
        ADD_FAILURE() << "ScriptedServer: " << failed;
    }
}

ScriptedServer::~ScriptedServer() = default;

std::string ScriptedServer::url(std::string_view path_and_query) const {
    return listener_.url("http", path_and_query);
}

std::vector<std::string> ScriptedServer::heads() const { return listener_.heads(); }

std::vector<std::vector<std::string>> ScriptedServer::heads_by_connection() const {
    return listener_.heads_by_connection();
}

std::size_t ScriptedServer::connections() const { return listener_.connections(); }

std::vector<std::uint64_t> ScriptedServer::accept_serials() const {
    return listener_.accept_serials();
}

}  // namespace testing_support
