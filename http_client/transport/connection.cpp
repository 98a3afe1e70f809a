// Buffered reading of a connection.
#include "http_client/transport/connection.h"

#include <algorithm>
#include <cstring>

namespace http {

// Both positions are reset before the read, so a failed or empty read leaves nothing buffered; it
// is only called once the buffer is empty.
ReadResult Connection::fill() {
    start_ = 0;
    end_ = 0;
    auto n = stream_->read(buffer_);
    if (n) end_ = *n;
    return n;
}

std::expected<std::size_t, IoError> Connection::read_line(std::string& line, std::size_t limit) {
    std::size_t taken = 0;
    while (taken < limit) {
        if (start_ == end_) {
            auto n = fill();
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
        }
        // Never takes more than the limit allows. With limit 5 and "abcdefg\n" buffered, five
        // bytes are taken with no line feed, and 5 is returned.
        std::size_t available = std::min(end_ - start_, limit - taken);
        const std::byte* from = buffer_.data() + start_;
        const void* newline = std::memchr(from, '\n', available);
        std::size_t count =
            newline == nullptr
                ? available
                : static_cast<std::size_t>(static_cast<const std::byte*>(newline) - from) + 1;
        line.append(reinterpret_cast<const char*>(from), count);
        start_ += count;
        taken += count;
        if (newline != nullptr) break;
    }
    return taken;
}

ReadResult Connection::read(std::span<std::byte> out) {
    if (out.empty()) return 0;
    if (start_ == end_) {
        // A large enough read skips the buffer, which saves one copy; the buffer stays empty.
        if (out.size() >= kBufferSize) return stream_->read(out);
        auto n = fill();
        // An error or the end of the stream goes back to the caller unchanged.
        if (!n || *n == 0) return n;
    }
    std::size_t count = std::min(out.size(), end_ - start_);
    std::memcpy(out.data(), buffer_.data() + start_, count);
    start_ += count;
    return count;
}

}  // namespace http
