// The whole-body read.
#include "http_client/body/body_text.h"

#include <algorithm>

#include "http_client/text/utf8.h"
#include "platform/memory.h"

namespace http {

namespace {

constexpr std::string_view kTooBigText = "response too big to read whole";
constexpr std::size_t kReadLimit = kMaxBodyBytes + 1;
constexpr std::size_t kFirstBlock = 16 * 1024;

// The body buffer is the one allocation that may fail without ending the
// process: a service decides its size, so running short is its failure.
class ByteBuffer {
  public:
    ~ByteBuffer() { std::free(data_); }

    bool grow(std::size_t capacity) {
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) return false;
        data_ = static_cast<char*>(grown);
        // The new room is filled next, most of it by the kernel copying
        // received bytes; backing it at once spares a fault per page.
        platform::back_with_memory(data_ + capacity_, capacity - capacity_);
        capacity_ = capacity;
        return true;
    }

    char* release() {
        char* data = data_;
        data_ = nullptr;
        return data;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace

std::expected<Text, IoError> read_text(std::unique_ptr<Reader> body) {
    ByteBuffer buffer;
    while (buffer.size_ < kReadLimit) {
        if (buffer.size_ == buffer.capacity_) {
            std::size_t capacity =
                std::min(kReadLimit, std::max(kFirstBlock, buffer.capacity_ * 2));
            if (!buffer.grow(capacity))
                return std::unexpected(IoError::bare(IoErrorKind::OutOfMemory));
        }
        auto space = std::span(reinterpret_cast<std::byte*>(buffer.data_) + buffer.size_,
                               buffer.capacity_ - buffer.size_);
        auto n = body->read(space);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        buffer.size_ += *n;
    }
    body.reset();
    if (buffer.size_ > kMaxBodyBytes) {
        return std::unexpected(IoError::message(IoErrorKind::Other, std::string(kTooBigText)));
    }
    // The bytes stay as they are: no second copy of a large body, and no
    // pass over it before anybody asks.
    std::size_t size = buffer.size_;
    return Text(std::unique_ptr<char, Text::Free>(buffer.release()), size);
}

bool Text::contains(std::string_view needle) const {
    const bool ascii = std::all_of(needle.begin(), needle.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return bytes().find(needle) != std::string_view::npos;
    return str().find(needle) != std::string::npos;
}

std::string Text::str() const {
    if (is_valid_utf8(bytes())) return std::string(bytes());
    std::string text(lossy_utf8_size(bytes()), '\0');
    write_lossy_utf8(bytes(), text.data());
    return text;
}

}  // namespace http
