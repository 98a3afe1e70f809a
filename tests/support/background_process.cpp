// posix_spawnp into a process group of its own, so that stopping it also
// stops whatever children it made (nginx's workers).
#include "tests/support/background_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/process.h"

extern char** environ;

namespace testing_support {

namespace {

// With kPause at 10 ms, 500 tries give a port about 5 seconds to open, and 300 tries give the
// process about 3 seconds to exit after SIGTERM.
constexpr int kPortTries = 500;
constexpr int kStopTries = 300;
constexpr auto kPause = std::chrono::milliseconds(10);

// Makes one blocking connect to 127.0.0.1. It returns true only if the handshake completed, and
// the socket is closed at once either way.
bool port_accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& working_dir) {
    // Without a temporary folder there is nowhere to put the log, so nothing is spawned and pid_
    // stays 0.
    if (dir_.path().empty()) return;
    log_path_ = dir_.path() + "/log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error becomes a duplicate of standard output, so both share one open file and one
    // offset, and their output interleaves in the log in the order it was written.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

    posix_spawnattr_t attributes;
    init_shell_like_attributes(attributes, true);

    std::vector<std::string> texts{path};
    texts.insert(texts.end(), args.begin(), args.end());
    // argv points into texts, so texts must outlive the spawn call. argv[0] is path itself, and
    // the list ends with nullptr.
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawnp " << path << ": " << std::strerror(spawned);
        return;
    }
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    // Killing -pid_ signals the whole process group, which relies on the child leading a group of
    // its own. A process that was already reaped is skipped, because its pid may by now belong to
    // another process.
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < kStopTries && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(kPause);
        }
        // Its children too, should it have left any behind.
        ::kill(-pid_, SIGKILL);
        // Reaps with a blocking wait after SIGKILL, retrying on EINTR. If the loop above already
        // reaped the child, ECHILD ends the wait.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string BackgroundProcess::log() const {
    std::ifstream file(log_path_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool BackgroundProcess::wait_for_port(std::uint16_t port) {
    if (pid_ <= 0) return false;
    for (int i = 0; i < kPortTries; ++i) {
        int status = 0;
        // Exit is checked before each connect, so a server that died is reported at once with its
        // log rather than after every try. Setting reaped_ also keeps the destructor from
        // signalling the pid.
        if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
        if (reaped_) {
            ADD_FAILURE() << "process " << pid_ << " ended before port " << port
                          << " accepted; its log:\n"
                          << log();
            return false;
        }
        if (port_accepts(port)) return true;
        std::this_thread::sleep_for(kPause);
    }
    ADD_FAILURE() << "port " << port << " never accepted a connection; the log:\n" << log();
    return false;
}

}  // namespace testing_support
