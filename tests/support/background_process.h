// A server program run beside a test: started with its output going to a log
// file of its own, and stopped when the test is done with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testing_support {

class BackgroundProcess {
  public:
    // Starts `path` with `args` (after argv[0]) in `working_dir` (empty: the
    // test's own), standard input on /dev/null and every signal at its default
    // action. A process that cannot be started adds a gtest failure; pid() is
    // then 0.
    BackgroundProcess(const std::string& path, const std::vector<std::string>& args,
                      const std::string& working_dir = {});
    // SIGTERM to the process and any children it made, then SIGKILL if it is
    // still there after a few seconds; the log goes with it.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What the process wrote to standard output and standard error so far.
    std::string log() const;

    // Tries to connect to 127.0.0.1:port until it succeeds, for a few seconds
    // at most. A port that never accepts, or a process that has ended, adds a
    // gtest failure that shows the log; the result says whether the port is open.
    bool wait_for_port(std::uint16_t port);

  private:
    TempDir dir_{"mevo-bg"};  // a folder for the log
    std::string log_path_;
    pid_t pid_ = 0;
    bool reaped_ = false;
};

}  // namespace testing_support
