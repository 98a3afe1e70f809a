// The fetch routine: the only place where the program meets the HTTP client.
#include "app/fetch.h"

#include "http_client/client.h"

namespace app {

namespace {

constexpr std::string_view kGetPrefix = "get ";
constexpr std::string_view kReadBodyPrefix = "read body from ";

std::string failure(std::string_view prefix, std::string_view url, const std::string& error) {
    std::string text(prefix);
    text += url;
    text += ": ";
    text += error;
    return text;
}

}  // namespace

FetchResult fetch(std::string_view url) {
    auto response = http::get(url).call();
    if (!response) return std::unexpected(failure(kGetPrefix, url, http::render(response.error())));
    std::uint16_t status = response->status();
    auto body = std::move(*response).into_text();
    if (!body)
        return std::unexpected(failure(kReadBodyPrefix, url, platform::render(body.error())));
    return FetchSuccess{status, std::move(*body)};
}

}  // namespace app
