// What the console process needs of the operating system, written once for
// each system (console_linux.cpp, console_windows.cpp); console.cpp builds
// the program's standard streams and ending on it.
#pragma once

#include <expected>
#include <string_view>

#include "platform/console.h"
#include "platform/io_error.h"

namespace platform::system {

// Writes every byte to the stream as the system holds it now. A stream without
// a handle (or whose handle the system calls invalid) takes the bytes as
// written; any other failure comes back.
std::expected<void, IoError> write_standard(StdStream stream, std::string_view bytes);

// What the process sets up first: a vanished reader is a write error, the
// thread is named "main", and the standard streams cannot be taken over by a
// socket.
void prepare_process();

// Ends the process at once with exactly this status, running nothing more.
[[noreturn]] void end_process(int status);

// Ends the process at once as the system's fast-fail does: no unwinding, no
// flushing.
[[noreturn]] void fail_fast();

}  // namespace platform::system
