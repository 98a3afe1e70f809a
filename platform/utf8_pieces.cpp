// Where UTF-8 text may be cut, whatever the bytes are.
#include "platform/utf8_pieces.h"

#include <cstdint>

namespace platform {

namespace {

constexpr std::size_t kLongestSequence = 4;

bool continues(char byte) {
    const auto value = static_cast<std::uint8_t>(byte);
    return value >= 0x80 && value <= 0xBF;
}

bool may_cut_at(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size() || !continues(text[at])) return true;
    // The last byte before `at` that is not a continuation byte, if it is near
    // enough to begin a sequence that reaches `at`.
    for (std::size_t back = 1; back < kLongestSequence && back <= at; ++back) {
        const char byte = text[at - back];
        if (!continues(byte)) return static_cast<std::uint8_t>(byte) < 0xC0;
    }
    return true;
}

}  // namespace

std::size_t utf8_piece_length(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    // One of the last four places up to `max` is always a cut, unless `max`
    // itself is under four.
    for (std::size_t at = max; at > 0 && at + kLongestSequence > max; --at) {
        if (may_cut_at(text, at)) return at;
    }
    std::size_t at = max + 1;
    while (!may_cut_at(text, at)) ++at;
    return at;
}

}  // namespace platform
