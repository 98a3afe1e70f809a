// UTF-8 checks and the lossy conversion of body bytes into text.
#pragma once

#include <cstddef>
#include <string_view>

namespace http {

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

}  // namespace http
