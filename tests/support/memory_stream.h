// An in-memory Stream for tests of the connection and the head parser: hands
// out its input in pieces of at most `step` bytes, then ends or fails, and
// keeps what was written.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "http_client/stream.h"

namespace testing_support {

class MemoryStream : public http::Stream {
  public:
    explicit MemoryStream(std::string_view data, std::size_t step = SIZE_MAX,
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

    std::expected<void, platform::IoError> write_all(std::span<const std::byte> bytes) override {
        written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }

    std::expected<void, platform::IoError> clear_read_timeout() override { return {}; }

    const std::string& written() const { return written_; }

  private:
    // A heap block of exactly the input's size, so that a read past its end
    // shows up under the address sanitizer.
    std::vector<char> data_;
    std::size_t offset_ = 0;
    std::size_t step_;
    std::optional<platform::IoError> error_at_end_;
    std::string written_;
};

}  // namespace testing_support
