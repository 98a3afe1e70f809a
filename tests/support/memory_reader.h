// An in-memory Reader for parser and decoder tests: it hands out a fixed input
// in pieces of at most `step` bytes (1 for the byte-by-byte runs), and can end
// with an error instead of the end of the stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/body/reader.h"

namespace testing_support {

class MemoryReader : public http::Reader {
  public:
    explicit MemoryReader(std::string_view data, std::size_t step = SIZE_MAX,
                          std::optional<platform::IoError> error_at_end = std::nullopt)
        : data_(data.begin(), data.end()),
          step_(step == 0 ? 1 : step),
          error_at_end_(std::move(error_at_end)) {}

    http::ReadResult read(std::span<std::byte> out) override {
        if (out.empty()) return 0;
        if (offset_ == data_.size()) {
            if (error_at_end_) return std::unexpected(*error_at_end_);
            return 0;
        }
        std::size_t n = std::min({out.size(), step_, data_.size() - offset_});
        std::memcpy(out.data(), data_.data() + offset_, n);
        offset_ += n;
        return n;
    }

    std::size_t consumed() const { return offset_; }
    std::size_t size() const { return data_.size(); }

  private:
    // Exactly the input's size: a read past its end shows under the sanitizer.
    std::vector<char> data_;
    std::size_t offset_ = 0;
    std::size_t step_;
    std::optional<platform::IoError> error_at_end_;
};

// Reads `reader` to its end (or first error) in pieces of at most `step` bytes.
inline std::expected<std::string, platform::IoError> read_all(http::Reader& reader,
                                                              std::size_t step = 4096) {
    std::string out;
    std::string buffer(step, '\0');
    for (;;) {
        auto n = reader.read(std::as_writable_bytes(std::span(buffer.data(), buffer.size())));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.append(buffer.data(), *n);
    }
}

}  // namespace testing_support
