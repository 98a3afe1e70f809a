// Runs a program as a child process and captures its standard output and
// standard error bytes and its exit status, with the standard streams set up
// as open pipes, closed descriptors or pipes whose reader has gone.
#pragma once

#include <spawn.h>

#include <expected>
#include <string>
#include <vector>

namespace testing_support {

enum class StreamSetup {
    Pipe,        // a pipe that the parent reads to the end
    Closed,      // the descriptor is not open in the child
    BrokenPipe,  // a pipe whose read end is closed before the child starts: writes fail with EPIPE
};

struct ProcessOptions {
    std::vector<std::string> args;  // after argv[0], which is the program's path
    std::vector<std::string> env;   // "NAME=value" entries added to (or replacing in) the parent's
    StreamSetup out = StreamSetup::Pipe;
    StreamSetup err = StreamSetup::Pipe;
};

struct ProcessResult {
    std::string out;     // empty unless `out` was a Pipe
    std::string err;     // empty unless `err` was a Pipe
    int exit_code = -1;  // the exit status, or -1 when a signal ended the process
    int signal = 0;      // the signal that ended the process, or 0
};

// Starts `path` with standard input on /dev/null, every signal at its default
// action and none blocked, waits for it and returns what it wrote. The error is a
// text saying why the process could not be started or waited for.
std::expected<ProcessResult, std::string> run_process(const std::string& path,
                                                      const ProcessOptions& options = {});

// Spawn attributes for a child that starts as it would from a shell: every
// signal at its default action and none blocked, whatever the test binary
// ignores or blocks (SIGPIPE above all). With `own_group` the child leads a
// process group of its own, so that its own children can be stopped with it.
void init_shell_like_attributes(posix_spawnattr_t& attributes, bool own_group);

}  // namespace testing_support
