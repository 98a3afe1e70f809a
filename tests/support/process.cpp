// posix_spawn with the standard streams wired as asked, both outputs read in
// one poll loop so that neither pipe can fill and stall the child.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace testing_support {

namespace {

// Joins the step's name, a colon and the system's message for the error number `code`.
std::string failure(std::string_view what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

// Closes what it holds when it goes, so every early return cleans up.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes whatever was held before taking the new descriptor, so reassigning an Fd never leaks
    // the old one.
    Fd& operator=(int fd) {
        reset();
        fd_ = fd;
        return *this;
    }

  private:
    int fd_ = -1;
};

// The parent's ends of one child stream: `read` for a Pipe, nothing otherwise.
struct StreamEnds {
    Fd read;
    Fd write;  // the child's end, dup'ed onto its descriptor and closed here after the spawn
};

// Closed makes no pipe and leaves both ends at -1. O_CLOEXEC keeps the pipe out of the child
// except the copy dup2 places on the target. For BrokenPipe the read end goes at once, so the
// child writes into a pipe without a reader.
std::expected<void, std::string> prepare(StreamSetup setup, StreamEnds& ends) {
    if (setup == StreamSetup::Closed) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(failure("pipe", errno));
    ends.read = fds[0];
    ends.write = fds[1];
    if (setup == StreamSetup::BrokenPipe) ends.read.reset();
    return {};
}

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view current(*entry);
        bool replaced = false;
        // A parent entry is dropped when any extra entry has the same name, the text before the
        // first '='. For example, parent PATH=/bin and HOME=/h with extra HOME=/t give PATH=/bin,
        // then HOME=/t.
        for (const auto& added : extra) replaced |= name_of(added) == name_of(current);
        if (!replaced) merged.emplace_back(current);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers aim into `texts`, which must outlive their use and stay unresized; the trailing
// null ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Reads both pipes to their ends.
std::expected<void, std::string> drain(Fd& out_fd, std::string& out, Fd& err_fd, std::string& err) {
    struct Source {
        Fd& fd;
        std::string& sink;
    };
    Source sources[2] = {{out_fd, out}, {err_fd, err}};
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        Source* polled[2];
        for (auto& source : sources) {
            // A stream already reset, or never a pipe, is left out of the poll. Once neither is
            // left the loop returns, at once when both are Closed or BrokenPipe.
            if (source.fd.get() < 0) continue;
            fds[count] = {source.fd.get(), POLLIN, 0};
            polled[count++] = &source;
        }
        if (count == 0) return {};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure("poll", errno));
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                polled[i]->sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                polled[i]->fd.reset();
            }
        }
    }
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::string& path,
                                                      const ProcessOptions& options) {
    StreamEnds out_ends;
    StreamEnds err_ends;
    if (auto ready = prepare(options.out, out_ends); !ready) return std::unexpected(ready.error());
    if (auto ready = prepare(options.err, err_ends); !ready) return std::unexpected(ready.error());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Closed closes the target in the child. Pipe and BrokenPipe both dup2 the write end onto it,
    // so BrokenPipe still gives the child a writable descriptor.
    auto wire = [&](int target, StreamSetup setup, const StreamEnds& ends) {
        if (setup == StreamSetup::Closed) {
            posix_spawn_file_actions_addclose(&actions, target);
        } else {
            posix_spawn_file_actions_adddup2(&actions, ends.write.get(), target);
        }
    };
    wire(STDOUT_FILENO, options.out, out_ends);
    wire(STDERR_FILENO, options.err, err_ends);

    posix_spawnattr_t attributes;
    init_shell_like_attributes(attributes, false);

    std::vector<std::string> argv_texts{path};
    argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_texts = merged_environment(options.env);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = 0;
    int spawned =
        ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child holds its own copies now; the pipes must end when the child ends.
    out_ends.write.reset();
    err_ends.write.reset();
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) return std::unexpected(failure("posix_spawn " + path, spawned));

    ProcessResult result;
    auto drained = drain(out_ends.read, result.out, err_ends.read, result.err);
    int status = 0;
    // The child is reaped even when drain failed, so no zombie is left; drain's error is returned
    // only afterwards.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(failure("waitpid", errno));
    }
    if (!drained) return std::unexpected(drained.error());
    // A normal exit sets exit_code. A killing signal leaves it at -1 and sets signal instead.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Putting every signal in the default set resets each one the parent ignores, and the empty mask
// unblocks them all. Process group 0 makes the child's own pid its group.
void init_shell_like_attributes(posix_spawnattr_t& attributes, bool own_group) {
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
}

}  // namespace testing_support
