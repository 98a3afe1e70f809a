// The outcome of one fetch as one text, for tests that compare outcomes whole:
// "<status> <body>" on success, else the failure text.
#pragma once

#include <string>

#include "app/fetch.h"

namespace testing_support {

inline std::string fetch_text(const std::string& url) {
    auto result = app::fetch(url);
    if (!result) return result.error();
    return std::to_string(result->status) + " " + result->body.str();
}

}  // namespace testing_support
