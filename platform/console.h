// The console process as the program sees it: start-up, writing to standard
// output (line-buffered) and standard error (unbuffered), and ending the process.
#pragma once

#include <expected>
#include <string_view>

#include "platform/io_error.h"

namespace platform {

enum class StdStream { Out, Err };

// Once, first thing in main: ignore SIGPIPE so that a vanished reader is a
// write error, name the thread "main", and keep descriptors 0 to 2 taken.
void start_process();

// Writes `text` to the stream. A stream without a descriptor (EBADF) counts as
// written; any other failure comes back as an error.
std::expected<void, IoError> write_stream(StdStream stream, std::string_view text);

// Writes `text`, or, when that fails, reports "failed printing to <stream>: <error>"
// on standard error and ends the process with status 101.
void print_or_exit(StdStream stream, std::string_view text);

// Flushes standard output, ignoring any error, then ends the process at once.
[[noreturn]] void exit_process(int status);

// Writes "memory allocation of N bytes failed" and aborts, without touching
// the heap or the buffered standard output.
[[noreturn]] void report_allocation_failure(std::size_t size);

}  // namespace platform
