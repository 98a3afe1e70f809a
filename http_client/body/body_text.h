// Reading a whole body into memory as text: a bounded, fallible byte buffer
// and the lossy UTF-8 step.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string_view>

#include "http_client/body/reader.h"

namespace http {

// A body may be this long; one byte more is read to tell that it is longer.
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

// Owned UTF-8 text in a heap block of its own. The block of a body that was
// already well-formed is kept as it was read, without a copy.
class Text {
  public:
    Text() = default;
    std::string_view view() const { return {data_.get(), size_}; }
    bool contains(std::string_view needle) const {
        return view().find(needle) != std::string_view::npos;
    }

  private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    Text(std::unique_ptr<char, Free> data, std::size_t size)
        : data_(std::move(data)), size_(size) {}

    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;

    friend std::expected<Text, IoError> read_text(std::unique_ptr<Reader> body);
};

// Reads the body to its end (no more than kMaxBodyBytes + 1 bytes), releases
// the reader, and turns the bytes into text.
std::expected<Text, IoError> read_text(std::unique_ptr<Reader> body);

}  // namespace http
