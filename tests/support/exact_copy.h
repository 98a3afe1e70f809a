// An exactly-sized heap copy of a text, so that the sanitizer build catches a
// read past its end.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

namespace testing_support {

class ExactCopy {
  public:
    explicit ExactCopy(std::string_view text)
        : data_(std::make_unique<char[]>(text.size())), size_(text.size()) {
        if (size_ > 0) std::memcpy(data_.get(), text.data(), size_);
    }
    std::string_view view() const { return {data_.get(), size_}; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

}  // namespace testing_support
