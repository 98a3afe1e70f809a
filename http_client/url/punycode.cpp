// Punycode encoding and decoding with the parameters that IDNA fixes (base 36, tmin 1,
// tmax 26, skew 38, damp 700, initial bias 72, initial n 128).
#include "http_client/url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace http {
namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
// Each overflow check in the encoder and decoder compares against this ceiling, so all arithmetic
// stays in 32 bits and fails with PunycodeError::Overflow rather than wrapping.
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();
constexpr char kDelimiter = '-';

// Scales `delta` down (by kDamp after the first code point, else by half), adds `delta / points`
// because later deltas spread over a longer string, then counts how many divisions by 35 bring it
// to 455 or less, adding 36 per division. Example: delta 700, points 1, first: 700/700 = 1, plus 1
// = 2, no loop, 0 + 36*2/(2+38) = 1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The threshold of the digit at position `k` of a variable-length number.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    // Clamps `k - bias` into [kTMin, kTMax]. With bias 72: k 36 gives 1, k 80 gives 8, k 108 gives
    // 26.
    if (k <= bias) return kTMin;
    if (k >= bias + kTMax) return kTMax;
    return k - bias;
}

// Values 0..25 become 'a'..'z' and 26..35 become '0'..'9'; the encoder writes lower case only.
char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// The value of a digit, or kBase for a byte that is none.
std::uint32_t decode_digit(char c) {
    // Both letter cases decode to the same value, so "xn--" labels in upper case still decode.
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
    return kBase;
}

}  // namespace

std::expected<std::string, PunycodeError> punycode_encode(std::u32string_view label) {
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80) out += static_cast<char>(c);
    }
    const auto basic = static_cast<std::uint32_t>(out.size());
    // The delimiter is written only after a non-empty basic part; an all-non-ASCII label gets no
    // leading "-".
    if (basic > 0) out += kDelimiter;
    std::uint32_t n = kInitialN;
    std::uint32_t delta = 0;
    std::uint32_t bias = kInitialBias;
    std::uint32_t handled = basic;
    // Each pass handles every occurrence of the smallest code point not yet handled, which is the
    // smallest one at or above `n`.
    while (handled < label.size()) {
        std::uint32_t next = kMaxInt;
        for (char32_t c : label) {
            if (c >= n && c < next) next = c;
        }
        if (next - n > (kMaxInt - delta) / (handled + 1)) {
            return std::unexpected(PunycodeError::Overflow);
        }
        // Moving `n` up by one costs one step per slot of the current output, which has `handled +
        // 1` slots.
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : label) {
            // Each smaller, already handled code point adds one position to the running delta; a
            // wrap to 0 is overflow.
            if (c < n && ++delta == 0) return std::unexpected(PunycodeError::Overflow);
            if (c != n) continue;
            std::uint32_t q = delta;
            // Writes `q` as a variable-length number whose digit thresholds come from the current
            // bias.
            for (std::uint32_t k = kBase;; k += kBase) {
                std::uint32_t t = threshold(k, bias);
                if (q < t) break;
                out += encode_digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += encode_digit(q);
            // The bias adapts after every inserted code point; `handled == basic` marks the first
            // one, which is damped harder.
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

std::expected<std::u32string, PunycodeError> punycode_decode(std::string_view text) {
    std::u32string out;
    // Everything before the last "-" is the basic part, but only when at least one byte precedes
    // it.
    std::size_t delimiter = text.rfind(kDelimiter);
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        for (char c : text.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return std::unexpected(PunycodeError::BadInput);
            }
            out += static_cast<char32_t>(c);
        }
        in = delimiter + 1;
    }
    std::uint32_t n = kInitialN;
    std::uint32_t i = 0;
    std::uint32_t bias = kInitialBias;
    // Each pass reads one variable-length number and adds it to `i`, the running
    // position-and-code-point counter.
    while (in < text.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= text.size()) return std::unexpected(PunycodeError::BadInput);
            std::uint32_t digit = decode_digit(text[in++]);
            if (digit >= kBase) return std::unexpected(PunycodeError::BadInput);
            if (digit > (kMaxInt - i) / w) return std::unexpected(PunycodeError::Overflow);
            i += digit * w;
            std::uint32_t t = threshold(k, bias);
            if (digit < t) break;
            if (w > kMaxInt / (kBase - t)) return std::unexpected(PunycodeError::Overflow);
            w *= kBase - t;
        }
        // The string will have `length` slots once this code point is inserted, so `i / length`
        // advances the code point and `i % length` is the insertion index.
        const auto length = static_cast<std::uint32_t>(out.size()) + 1;
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > kMaxInt - n) return std::unexpected(PunycodeError::Overflow);
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return std::unexpected(PunycodeError::BadCodePoint);
        }
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        // The next delta counts from just past the code point inserted here.
        ++i;
    }
    return out;
}

}  // namespace http
