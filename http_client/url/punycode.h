// Punycode (RFC 3492): the ASCII form of one international domain-name label, without the
// "xn--" prefix that marks it inside a domain.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace http {

// Why a label has no Punycode form or a text is no Punycode.
enum class PunycodeError {
    Overflow,      // a value runs past what the encoding can carry
    BadInput,      // a byte that is no digit, a non-ASCII basic part, or a truncated number
    BadCodePoint,  // decodes to a surrogate or past U+10FFFF
};

std::expected<std::string, PunycodeError> punycode_encode(std::u32string_view label);
std::expected<std::u32string, PunycodeError> punycode_decode(std::string_view text);

}  // namespace http
