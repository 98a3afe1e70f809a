// The texts and kinds of operating-system errors on Windows: Win32 and Winsock
// codes, with FormatMessageW's text (NTDLL's for NT status codes).
#include <windows.h>

#include "platform/io_error.h"
#include "platform/system_message.h"

namespace platform {

namespace {

constexpr DWORD kNtStatusBit = 0x10000000;
constexpr DWORD kMessageCapacity = 2048;

}  // namespace

IoErrorKind kind_of_os_error(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return IoErrorKind::ConnectionRefused;
        case WSAECONNRESET:
            return IoErrorKind::ConnectionReset;
        case WSAECONNABORTED:
            return IoErrorKind::ConnectionAborted;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:  // what Wine reports for a reader that has gone
            return IoErrorKind::BrokenPipe;
        case WSAEINTR:
            return IoErrorKind::Interrupted;
        case WSAEWOULDBLOCK:
            return IoErrorKind::WouldBlock;
        case WSAETIMEDOUT:
            return IoErrorKind::TimedOut;
        default:
            return IoErrorKind::Other;
    }
}

std::string system_error_message(int code) {
    auto id = static_cast<DWORD>(code);
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE source = nullptr;
    // An NT status code carries this bit; its text is in NTDLL's message
    // table, under the code without it.
    if ((id & kNtStatusBit) != 0) {
        source = ::GetModuleHandleW(L"NTDLL.DLL");
        if (source != nullptr) {
            id &= ~kNtStatusBit;
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
        }
    }
    WCHAR buffer[kMessageCapacity];
    const DWORD length = ::FormatMessageW(flags, source, id, 0, buffer, kMessageCapacity, nullptr);
    const DWORD error = length == 0 ? ::GetLastError() : 0;
    // WCHAR and char16_t are both UTF-16 code units, but distinct types.
    std::u16string units(buffer, buffer + length);
    return formatted_message_text(code, units, error);
}

}  // namespace platform
