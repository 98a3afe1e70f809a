// Runs a program and, once it has ended, writes its exit status whole on
// standard output, as 0x and eight hexadecimal digits: Wine hands a Windows
// exit status to Linux as its low eight bits only, and 0xC0000409 must be
// told from 9. Usage: run_with_status PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line without its first argument (this program's own path).
std::wstring rest_of_command_line() {
    std::wstring line = GetCommandLineW();
    std::size_t at = 0;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        if (line[at] == L'"') quoted = !quoted;
        if (!quoted && (line[at] == L' ' || line[at] == L'\t')) break;
    }
    while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
    return line.substr(at);
}

}  // namespace

int main() {
    // Bytes as written: no carriage return before the line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    std::wstring command = rest_of_command_line();
    if (command.empty()) {
        std::fputs("usage: run_with_status PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "run_with_status: cannot start it (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("0x%08lX\n", static_cast<unsigned long>(status));
    return 0;
}
