// Maximal-subpart substitution, following the table of well-formed UTF-8 byte
// sequences: the second byte's range depends on the first byte.
#include "http_client/text/utf8.h"

#include <cstring>

namespace http {

namespace {

// U+FFFD as its three UTF-8 bytes; only these three are ever copied, never the array's closing
// NUL.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

// `bytes` must not be empty, since the lead byte is read unchecked; every caller here passes a
// non-empty tail. For "\xE2\x82" at the end of the text, the loop stops at i = 2, so both bytes
// become one U+FFFD. For "\xE0\x80", the second byte is below 0xA0, so `ill_formed` is 1 and the
// 0x80 is judged again on its own.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* ill_formed) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    // Continuation bytes 0x80 to 0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 to 0xFF fall to
    // the last branch, each as a one-byte subpart.
    if (in(lead, 0xC2, 0xDF)) {
        need = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 3;
        // A second byte of at least 0xA0 after 0xE0 rules out overlong forms, and at most 0x9F
        // after 0xED rules out surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 4;
        // At least 0x90 after 0xF0 rules out overlong forms, and at most 0x8F after 0xF4 keeps
        // code points at or below U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        *ill_formed = 1;
        return 0;
    }
    // `i` counts the bytes accepted so far and starts past the lead, so on a break it is the
    // maximal subpart's length, at least 1.
    std::size_t i = 1;
    for (; i < need; ++i) {
        if (i >= bytes.size()) break;
        unsigned char c = b(i);
        if (i == 1 ? !in(c, low, high) : !in(c, 0x80, 0xBF)) break;
    }
    if (i == need) return need;
    *ill_formed = i;
    return 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Plain ASCII runs are the common case; skip them eight bytes at a time.
        while (at + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            // Tests the top bit of each of the eight bytes, so byte order does not matter; memcpy
            // reads the word without needing any alignment.
            if ((word & 0x8080808080808080ULL) != 0) break;
            at += 8;
        }
        if (at == bytes.size()) break;
        std::size_t bad = 0;
        // Only well-formed or not matters here, so the subpart length in `bad` is ignored.
        std::size_t n = utf8_sequence_length(bytes.substr(at), &bad);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// Walks `bytes` exactly as write_lossy_utf8 does, so the two always agree; "a\xFF" gives 1 + 3 =
// 4.
std::size_t lossy_utf8_size(std::string_view bytes) {
    std::size_t size = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence_length(bytes.substr(at), &bad);
        if (n != 0) {
            size += n;
            at += n;
        } else {
            size += 3;
            // `bad` is at least 1, so the loop always moves forward.
            at += bad;
        }
    }
    return size;
}

void write_lossy_utf8(std::string_view bytes, char* out) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        std::size_t n = utf8_sequence_length(bytes.substr(at), &bad);
        if (n != 0) {
            std::memcpy(out, bytes.data() + at, n);
            out += n;
            at += n;
        } else {
            std::memcpy(out, kReplacement, 3);
            out += 3;
            at += bad;
        }
    }
}

// `pos` must be below text.size(). For E2 82 AC: 0xE2 & 0x0F = 2, then (2 << 6) | 0x02 = 0x82,
// then (0x82 << 6) | 0x2C = 0x20AC.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    std::size_t bad = 0;
    std::size_t length = utf8_sequence_length(text.substr(pos), &bad);
    if (length == 0) {
        pos += bad;
        return kReplacementCharacter;
    }
    auto lead = static_cast<unsigned char>(text[pos]);
    // The lead byte keeps 7, 5, 4 or 3 bits of the code point for sequences of 1 to 4 bytes.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = lead & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3Fu);
    }
    pos += length;
    return cp;
}

// The branch is chosen by the number of significant bits; U+00E9 takes the two-byte branch and
// gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    auto put = [&](std::uint32_t v) { out += static_cast<char>(v); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

}  // namespace http
