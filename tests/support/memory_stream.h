// An in-memory Stream for tests of the connection and the head parser: reads
// come from a MemoryReader (pieces of at most `step` bytes, then the end or an
// error), and writes are kept.
#pragma once

#include <string>

#include "http_client/transport/stream.h"
#include "tests/support/memory_reader.h"

namespace testing_support {

class MemoryStream : public http::Stream {
  public:
    explicit MemoryStream(std::string_view data, std::size_t step = SIZE_MAX,
                          std::optional<platform::IoError> error_at_end = std::nullopt)
        : input_(data, step, std::move(error_at_end)) {}

    http::ReadResult read(std::span<std::byte> out) override { return input_.read(out); }

    std::expected<void, platform::IoError> write_all(std::span<const std::byte> bytes) override {
        written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }

    std::expected<bool, platform::IoError> idle_and_open() override {
        return input_.consumed() == input_.size();
    }

    const std::string& written() const { return written_; }

  private:
    MemoryReader input_;
    std::string written_;
};

}  // namespace testing_support
