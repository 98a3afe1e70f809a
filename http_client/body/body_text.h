// Reading a whole body into memory as text: a bounded, fallible byte buffer
// and the lossy UTF-8 step.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http_client/body/reader.h"

namespace http {

// A body may be this long; one byte more is read to tell that it is longer.
inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;

// A whole body as text. The bytes are kept as they came; read as text, each
// maximal ill-formed subsequence stands for one U+FFFD. That text is made
// only when somebody asks for all of it: the question a body is asked is
// whether it holds a marker, and for an ASCII marker the bytes answer it.
class Text {
  public:
    Text() = default;

    // The bytes as they came.
    std::string_view bytes() const { return {data_.get(), size_}; }

    // Whether `needle` stands in the text. An ASCII needle is looked for in
    // the bytes: an ASCII byte is never part of an ill-formed subsequence, so
    // every run of ASCII bytes stands unchanged in the text, between the same
    // non-ASCII neighbours (a U+FFFD is not ASCII either).
    bool contains(std::string_view needle) const;

    // The text itself, made anew by each call.
    std::string str() const;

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
