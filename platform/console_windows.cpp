// The console process on Windows: the current standard handles, UTF-16 for a
// console that does not take UTF-8, Winsock started, the fast-fail instruction.
// winsock2.h brings windows.h in after itself; windows.h first would bring
// the old winsock.h instead.
#include <winsock2.h>

#include <algorithm>
#include <limits>

#include "platform/console_system.h"
#include "platform/utf8_pieces.h"

namespace platform::system {

namespace {

constexpr UINT kUtf8CodePage = 65001;
// At most this much UTF-8 goes to the console in one call.
constexpr std::size_t kConsolePieceBytes = 4096;
constexpr unsigned kFastFailFatalAppExit = 7;

// A handle the system calls invalid is a stream that is not there: its text is
// dropped, as for a stream with no handle.
std::expected<void, IoError> failure(DWORD error) {
    if (error == ERROR_INVALID_HANDLE) return {};
    return std::unexpected(IoError::os(static_cast<int>(error)));
}

// A console whose code page is not UTF-8 would show UTF-8 bytes as that code
// page's characters; it gets the text as UTF-16 instead.
bool wants_utf16(HANDLE handle) {
    DWORD mode;
    return ::GetConsoleMode(handle, &mode) != 0 && ::GetConsoleOutputCP() != kUtf8CodePage;
}

std::expected<void, IoError> write_console(HANDLE handle, std::string_view text) {
    // One UTF-16 unit per byte at most: a sequence of n bytes gives one or two
    // units, an ill-formed byte at most one U+FFFD.
    WCHAR wide[kConsolePieceBytes];
    while (!text.empty()) {
        const std::size_t piece = utf8_piece_length(text, kConsolePieceBytes);
        const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(piece),
                                                wide, static_cast<int>(kConsolePieceBytes));
        if (count == 0) return std::unexpected(IoError::os(static_cast<int>(::GetLastError())));
        const WCHAR* rest = wide;
        auto left = static_cast<DWORD>(count);
        while (left != 0) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, rest, left, &written, nullptr)) {
                return failure(::GetLastError());
            }
            if (written == 0) return std::unexpected(IoError::bare(IoErrorKind::WriteZero));
            rest += written;
            left -= written;
        }
        text.remove_prefix(piece);
    }
    return {};
}

std::expected<void, IoError> write_bytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto size = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), (std::numeric_limits<DWORD>::max)()));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), size, &written, nullptr)) {
            return failure(::GetLastError());
        }
        if (written == 0) return std::unexpected(IoError::bare(IoErrorKind::WriteZero));
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

std::expected<void, IoError> write_standard(StdStream stream, std::string_view bytes) {
    // Asked each time: the process may have been given other handles since.
    HANDLE handle = ::GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr) return {};
    if (handle == INVALID_HANDLE_VALUE) return failure(::GetLastError());
    if (wants_utf16(handle)) return write_console(handle, bytes);
    return write_bytes(handle, bytes);
}

void prepare_process() {
    // Looked up rather than linked: older systems lack it, and a missing name
    // must not stop the program from starting.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        // GetProcAddress gives every function one type; the cast goes through
        // void (*)(), which the compiler takes as standing for any function.
        auto found = reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription"));
        if (found) reinterpret_cast<SetDescription>(found)(::GetCurrentThread(), L"main");
    }
    // The sockets need Winsock; should it fail to start, each socket call
    // reports that itself.
    WSADATA data;
    (void)::WSAStartup(MAKEWORD(2, 2), &data);
}

void end_process(int status) { ::ExitProcess(static_cast<UINT>(status)); }

void fail_fast() {
    // The fast-fail instruction, with its code in ecx: the system ends the
    // process with STATUS_STACK_BUFFER_OVERRUN, running no handler.
    asm volatile("int $0x29" : : "c"(kFastFailFatalAppExit) : "memory");
    __builtin_unreachable();
}

}  // namespace platform::system
