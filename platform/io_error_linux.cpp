// The texts and kinds of operating-system errors on Linux: errno values,
// with strerror_r's text.
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/io_error.h"

namespace platform {

namespace {

// strerror_r comes in two flavours; both overloads make either one usable.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
    return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }

}  // namespace

IoErrorKind kind_of_os_error(int code) {
    switch (code) {
        case ECONNREFUSED:
            return IoErrorKind::ConnectionRefused;
        case ECONNRESET:
            return IoErrorKind::ConnectionReset;
        case ECONNABORTED:
            return IoErrorKind::ConnectionAborted;
        case EPIPE:
            return IoErrorKind::BrokenPipe;
        case EINTR:
            return IoErrorKind::Interrupted;
        case EAGAIN:
            return IoErrorKind::WouldBlock;
        case ETIMEDOUT:
            return IoErrorKind::TimedOut;
        default:
            return IoErrorKind::Other;
    }
}

std::string system_error_message(int code) {
    char buffer[1024];
    const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
    return text != nullptr ? text : "Unknown error " + std::to_string(code);
}

}  // namespace platform
