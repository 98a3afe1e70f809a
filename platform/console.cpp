// POSIX implementation of the console process.
#include "platform/console.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

namespace platform {

namespace {

constexpr std::size_t kStdoutBufferSize = 1024;
constexpr int kFailedPrintStatus = 101;
constexpr std::string_view kFailedPrintingPrefix = "failed printing to ";

// Writes all of `bytes` to `fd`. EBADF means the stream has no descriptor: the
// text is dropped as if written.
std::expected<void, IoError> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EBADF) return {};
            return std::unexpected(IoError::os(errno));
        }
        if (n == 0) return std::unexpected(IoError::bare(IoErrorKind::WriteZero));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Standard output, line-buffered: everything up to a write's last line feed
// goes out at once, the rest waits in a buffer made at the first write.
class LineWriter {
  public:
    std::expected<void, IoError> write(std::string_view text) {
        if (!buffer_) buffer_ = std::make_unique<char[]>(kStdoutBufferSize);
        auto newline = text.rfind('\n');
        if (newline != std::string_view::npos) {
            std::string_view lines = text.substr(0, newline + 1);
            if (used_ + lines.size() <= kStdoutBufferSize) {
                append(lines);
                if (auto r = flush(); !r) return r;
            } else {
                if (auto r = flush(); !r) return r;
                if (auto r = write_fd(1, lines); !r) return r;
            }
            text.remove_prefix(newline + 1);
        }
        if (used_ + text.size() > kStdoutBufferSize) {
            if (auto r = flush(); !r) return r;
        }
        if (text.size() >= kStdoutBufferSize) return write_fd(1, text);
        append(text);
        return {};
    }

    std::expected<void, IoError> flush() {
        if (used_ == 0) return {};
        auto r = write_fd(1, std::string_view(buffer_.get(), used_));
        used_ = 0;
        return r;
    }

  private:
    void append(std::string_view text) {
        text.copy(buffer_.get() + used_, text.size());
        used_ += text.size();
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

LineWriter& stdout_writer() {
    static LineWriter writer;
    return writer;
}

}  // namespace

void start_process() {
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

std::expected<void, IoError> write_stream(StdStream stream, std::string_view text) {
    if (stream == StdStream::Out) return stdout_writer().write(text);
    return write_fd(2, text);
}

void print_or_exit(StdStream stream, std::string_view text) {
    auto written = write_stream(stream, text);
    if (written) return;
    std::string report(kFailedPrintingPrefix);
    report += stream == StdStream::Out ? "stdout" : "stderr";
    report += ": ";
    report += render(written.error());
    report += '\n';
    (void)write_fd(2, report);
    exit_process(kFailedPrintStatus);
}

void exit_process(int status) {
    (void)stdout_writer().flush();
    ::_exit(status);
}

void report_allocation_failure(std::size_t size) {
    static constexpr std::string_view kPrefix = "memory allocation of ";
    static constexpr std::string_view kSuffix = " bytes failed\n";
    char line[kPrefix.size() + 20 + kSuffix.size()];
    std::size_t at = kPrefix.copy(line, kPrefix.size());
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    while (count != 0) line[at++] = digits[--count];
    at += kSuffix.copy(line + at, kSuffix.size());
    (void)write_fd(2, std::string_view(line, at));
    std::abort();
}

}  // namespace platform
