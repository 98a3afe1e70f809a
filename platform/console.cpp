// The program's standard streams (standard output line-buffered, standard
// error unbuffered), the report of a failed print, and the ending of the
// process, over what console_system.h asks of the system.
#include "platform/console.h"

#include <memory>
#include <string>

#include "platform/console_system.h"

namespace platform {

namespace {

constexpr std::size_t kStdoutBufferSize = 1024;
constexpr int kFailedPrintStatus = 101;
constexpr std::string_view kFailedPrintingPrefix = "failed printing to ";

// Standard output, line-buffered: everything up to a write's last line feed
// goes out at once, the rest waits in a buffer made at the first write.
class LineWriter {
  public:
    // The buffer is made only on the first write to standard output.
    std::expected<void, IoError> write(std::string_view text) {
        if (!buffer_) buffer_ = std::make_unique<char[]>(kStdoutBufferSize);
        auto newline = text.rfind('\n');
        if (newline != std::string_view::npos) {
            std::string_view lines = text.substr(0, newline + 1);
            // When the finished lines fit, they join what is buffered and go out in one write:
            // with 10 bytes buffered, "ab\ncd" sends 13 bytes and leaves "cd" waiting.
            if (used_ + lines.size() <= kStdoutBufferSize) {
                append(lines);
                if (auto r = flush(); !r) return r;
            } else {
                // What is buffered goes first so that output keeps its order, then the lines go
                // out directly.
                if (auto r = flush(); !r) return r;
                if (auto r = system::write_standard(StdStream::Out, lines); !r) return r;
            }
            text.remove_prefix(newline + 1);
        }
        if (used_ + text.size() > kStdoutBufferSize) {
            if (auto r = flush(); !r) return r;
        }
        // A tail of a buffer's size or more is written straight through instead of being buffered.
        if (text.size() >= kStdoutBufferSize) return system::write_standard(StdStream::Out, text);
        append(text);
        return {};
    }

    std::expected<void, IoError> flush() {
        if (used_ == 0) return {};
        auto r = system::write_standard(StdStream::Out, std::string_view(buffer_.get(), used_));
        // The count is reset even when the write fails, so the failed text is never sent again by
        // a later flush.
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
    // Made at first use and shared by every write to standard output and by exit_process.
    static LineWriter writer;
    return writer;
}

}  // namespace

void start_process() { system::prepare_process(); }

std::expected<void, IoError> write_stream(StdStream stream, std::string_view text) {
    if (stream == StdStream::Out) return stdout_writer().write(text);
    return system::write_standard(StdStream::Err, text);
}

void print_or_exit(StdStream stream, std::string_view text) {
    auto written = write_stream(stream, text);
    if (written) return;
    std::string report(kFailedPrintingPrefix);
    report += stream == StdStream::Out ? "stdout" : "stderr";
    report += ": ";
    report += render(written.error());
    report += '\n';
    (void)system::write_standard(StdStream::Err, report);
    exit_process(kFailedPrintStatus);
}

void exit_process(int status) {
    (void)stdout_writer().flush();
    system::end_process(status);
}

void report_allocation_failure(std::size_t size) {
    static constexpr std::string_view kPrefix = "memory allocation of ";
    static constexpr std::string_view kSuffix = " bytes failed\n";
    // Twenty digits hold the largest 64-bit size, so the line fits on the stack with no
    // allocation.
    char line[kPrefix.size() + 20 + kSuffix.size()];
    std::size_t at = kPrefix.copy(line, kPrefix.size());
    char digits[20];
    std::size_t count = 0;
    // Digits come out lowest first and are copied back reversed: 4096 gives "6904", written as
    // "4096"; the do-while prints "0" for zero.
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    while (count != 0) line[at++] = digits[--count];
    at += kSuffix.copy(line + at, kSuffix.size());
    (void)system::write_standard(StdStream::Err, std::string_view(line, at));
    system::fail_fast();
}

}  // namespace platform
