// The system's words for an error code, from what its message formatter gave:
// the formatter's UTF-16 text made UTF-8, or a line saying why there is none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// `formatted` is the text the formatter wrote for `code`; empty when it failed,
// `format_error` then being the system's reason. The text is kept as it is
// (line ends included); text that is not valid UTF-16 gives a fallback line
// rather than a guess.
std::string formatted_message_text(int code, std::u16string_view formatted,
                                   std::uint32_t format_error);

}  // namespace platform
