// UTF-8 for the client: the maximal-subpart rule for ill-formed bytes, shared
// by the lossy body text, the URL parser and the international-domain step;
// decoding and encoding of single code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The length of the well-formed UTF-8 sequence at the front of `bytes`, or 0
// when it starts with an ill-formed one; `ill_formed` then gets the length of
// the maximal subpart to be replaced by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* ill_formed);

bool is_valid_utf8(std::string_view bytes);

// The size of `bytes` once every maximal ill-formed subsequence has become
// U+FFFD (three bytes).
std::size_t lossy_utf8_size(std::string_view bytes);

// Writes the lossy conversion of `bytes` to `out`, which holds
// lossy_utf8_size(bytes) bytes.
void write_lossy_utf8(std::string_view bytes, char* out);

// Decodes the code point at `pos` and moves `pos` past it. An ill-formed
// sequence yields U+FFFD and `pos` moves past its maximal subpart.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

}  // namespace http
