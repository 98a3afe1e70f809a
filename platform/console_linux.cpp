// The console process on Linux: descriptors 1 and 2, SIGPIPE ignored, the
// thread named with prctl, abort() for a fast fail.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/console_system.h"

namespace platform::system {

std::expected<void, IoError> write_standard(StdStream stream, std::string_view bytes) {
    const int fd = stream == StdStream::Out ? 1 : 2;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // No descriptor: the text is dropped as if written.
            if (errno == EBADF) return {};
            return std::unexpected(IoError::os(errno));
        }
        if (n == 0) return std::unexpected(IoError::bare(IoErrorKind::WriteZero));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_NAME, "main", 0, 0, 0);
    // A closed standard descriptor would otherwise be handed to the first
    // socket, and our output would go to a service. /dev/null in its place
    // drops the text just as a missing stream does.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

void end_process(int status) { ::_exit(status); }

void fail_fast() { std::abort(); }

}  // namespace platform::system
