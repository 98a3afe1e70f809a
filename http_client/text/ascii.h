// The ASCII rules that URLs, heads and chunk sizes share: digits, hexadecimal
// digits, case-insensitive comparison, trimming and port numbers. Everything
// here looks at single bytes; a byte of 0x80 or more is never a letter, digit or
// blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http::ascii {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The value of a hexadecimal digit in either case, or -1.
constexpr int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

// Space, tab, line feed, form feed and carriage return.
constexpr bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `text` without ASCII white space at either end.
constexpr std::string_view trim(std::string_view text) {
    while (!text.empty() && is_whitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_whitespace(text.back())) text.remove_suffix(1);
    return text;
}

// A port written in decimal digits only (leading zeros allowed), at most 65535;
// nothing for an empty text, any other byte, or a larger number.
constexpr std::optional<std::uint16_t> parse_port(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace http::ascii
