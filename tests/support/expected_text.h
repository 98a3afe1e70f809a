// Expected outcomes written as templates: "{url}" stands for a URL that is only
// known once a test's server is up.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// `text` with every occurrence of `placeholder` replaced by `value`.
inline std::string replace_all(std::string text, std::string_view placeholder,
                               std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

inline std::string with_url(std::string text, std::string_view url) {
    return replace_all(std::move(text), "{url}", url);
}

}  // namespace testing_support
