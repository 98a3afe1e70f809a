// Cutting UTF-8 text into pieces of a bounded size without cutting a character
// in two, for a system call that takes the text a piece at a time and converts
// each piece on its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The length of the first piece of `text`: the longest prefix of at most `max`
// bytes whose end no UTF-8 sequence can straddle. A sequence starts at a lead
// byte (C0..FF), goes on over continuation bytes (80..BF) only, and is at most
// four bytes long; so the text may be cut before any byte that is not a
// continuation byte, and before a continuation byte when no lead byte stands
// within the three bytes before it, with only continuation bytes between.
//
// That holds whatever a converter makes of ill-formed bytes (decoders differ
// in how many of them they replace with one U+FFFD), so the pieces convert to
// exactly what the whole text would. The piece is empty only for empty text;
// when no cut fits in `max`, it runs to the first cut after it.
std::size_t utf8_piece_length(std::string_view text, std::size_t max);

}  // namespace platform
