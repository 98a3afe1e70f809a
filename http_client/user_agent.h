// The product name and version this client sends as its "User-Agent".
#pragma once

#include <string_view>

namespace http {

inline constexpr std::string_view kUserAgent = "mevo_http/0.1.0";

}  // namespace http
