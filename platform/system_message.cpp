// A formatted system message made UTF-8, refusing unpaired surrogates.
#include "platform/system_message.h"

#include <optional>

namespace platform {

namespace {

// Returns nothing for a low surrogate without a high one before it, or for a high surrogate not
// followed by a low one. Invalid text is refused rather than turned into replacement characters.
std::optional<std::string> utf8_of(std::u16string_view units) {
    std::string out;
    // One byte per unit is the least the output can take; other characters grow it further.
    out.reserve(units.size());
    for (std::size_t at = 0; at < units.size(); ++at) {
        char32_t c = units[at];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool high = c <= 0xDBFF;
            if (!high || at + 1 == units.size()) return std::nullopt;
            const char32_t low = units[at + 1];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // A pair gives one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, which takes the four-byte branch below.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++at;
        }
        // One to four bytes by range. For example, U+00E9 becomes C3 A9: 0xC0 | (0xE9 >> 6) and
        // 0x80 | (0xE9 & 0x3F).
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::string formatted_message_text(int code, std::u16string_view formatted,
                                   std::uint32_t format_error) {
    const std::string prefix = "OS Error " + std::to_string(code);
    // An empty text is taken as the formatter's failure, reported with its own error in place of
    // the message.
    if (formatted.empty()) {
        return prefix + " (FormatMessageW() returned error " + std::to_string(format_error) + ")";
    }
    if (auto text = utf8_of(formatted)) return *std::move(text);
    return prefix + " (FormatMessageW() returned invalid UTF-16)";
}

}  // namespace platform
