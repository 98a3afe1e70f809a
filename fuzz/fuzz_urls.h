// Base URLs for fuzz targets, parsed once; a base that does not parse is a
// fault of the target itself.
#pragma once

#include <cstdlib>
#include <string_view>

#include "http_client/url/url.h"

namespace fuzzing {

inline http::Url base_url(std::string_view text) {
    auto url = http::Url::parse(text);
    if (!url) std::abort();
    return std::move(*url);
}

}  // namespace fuzzing
