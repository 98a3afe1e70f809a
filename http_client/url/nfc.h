// Unicode Normalization Form C, which international domain names are brought into before
// their labels are checked, and the canonical combining class that the joiner rules look at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http {

std::uint8_t canonical_combining_class(char32_t cp);

// Canonical decomposition, canonical ordering, then canonical composition.
std::u32string to_nfc(std::u32string_view text);

}  // namespace http
