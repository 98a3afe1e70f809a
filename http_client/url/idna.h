// International domain names: UTS #46 ToASCII with the settings that URL hosts use
// (non-transitional, CheckBidi, CheckJoiners, no STD3 rules, no DNS length check).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace http {

// The rule that a domain breaks.
enum class IdnaError {
    Disallowed,     // a code point that no domain label may hold
    Punycode,       // an "xn--" label that is no Punycode of a non-ASCII label
    NotNormalized,  // a decoded "xn--" label that is not in NFC
    BadLabel,       // a label that starts with "xn--" or a mark, or holds a "."
    Joiner,         // a zero-width joiner or non-joiner out of its context
    Bidi,           // a label that breaks the bidi rule in a domain with right-to-left text
};

// Maps, normalises and checks `domain` (UTF-8; malformed bytes count as U+FFFD) and returns
// its ASCII form: each non-ASCII label as "xn--" and its Punycode, labels joined by ".".
// Tables are searched only here, so a caller that keeps ASCII domains away pays nothing.
std::expected<std::string, IdnaError> idna_to_ascii(std::string_view domain);

}  // namespace http
