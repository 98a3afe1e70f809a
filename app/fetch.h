// The fetch routine: one GET of a URL on a new client with default settings,
// turned into a status code and the whole body as text, or a failure text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http_client/body/body_text.h"

namespace app {

struct FetchSuccess {
    std::uint16_t status;
    http::Text body;  // read as UTF-8, each ill-formed sequence standing for U+FFFD
};

// Either the status and body, or a one-line failure text naming the URL.
using FetchResult = std::expected<FetchSuccess, std::string>;

FetchResult fetch(std::string_view url);

}  // namespace app
