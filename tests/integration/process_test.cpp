// The child-process runner, driven with coreutils' printenv: arguments and added
// environment reach the child, and each stream setup is what the child sees.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using testing_support::ProcessOptions;
using testing_support::run_process;
using testing_support::StreamSetup;

constexpr const char* kPrintenv = "/usr/bin/printenv";

ProcessOptions printing(StreamSetup out, StreamSetup err) {
    ProcessOptions options;
    options.args = {"MEVO_PROCESS_PROBE"};
    options.env = {"MEVO_PROCESS_PROBE=seen", "LC_ALL=C"};
    options.out = out;
    options.err = err;
    return options;
}

TEST(RunProcess, PassesArgumentsAndAddedEnvironment) {
    auto run = run_process(kPrintenv, printing(StreamSetup::Pipe, StreamSetup::Pipe));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "seen\n");
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->signal, 0);
}

TEST(RunProcess, AddedVariableReplacesTheInheritedOne) {
    ::setenv("MEVO_PROCESS_PROBE", "inherited", 1);
    auto run = run_process(kPrintenv, printing(StreamSetup::Pipe, StreamSetup::Pipe));
    ::unsetenv("MEVO_PROCESS_PROBE");
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "seen\n");
}

TEST(RunProcess, ClosedStdoutIsNotOpenInTheChild) {
    auto run = run_process(kPrintenv, printing(StreamSetup::Closed, StreamSetup::Pipe));
    ASSERT_TRUE(run) << run.error();
    EXPECT_NE(run->err.find("Bad file descriptor"), std::string::npos) << run->err;
    EXPECT_NE(run->exit_code, 0);
}

// The parent ignores SIGPIPE here; the child must still start with it at its
// default action, so the write to the reader-less pipe kills it.
TEST(RunProcess, BrokenPipeStdoutFailsTheChildsWrite) {
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto run = run_process(kPrintenv, printing(StreamSetup::BrokenPipe, StreamSetup::Closed));
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->signal, SIGPIPE);
    EXPECT_EQ(run->exit_code, -1);
}

TEST(RunProcess, MissingProgramIsAnError) {
    auto run = run_process("/nonexistent/mevo_prog");
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("/nonexistent/mevo_prog"), std::string::npos);
}

}  // namespace
