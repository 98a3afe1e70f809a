// The text of a client error.
#include "http_client/client_error.h"

#include <string_view>

namespace http {

namespace {

constexpr std::string_view kStatusCodeText = ": status code ";
constexpr std::string_view kRedirectedFromText = " (redirected from ";

}  // namespace

// Builds "<url>: status code <status>", so URL "b" with status 404 gives "b: status code 404".
std::string render(const StatusError& error) {
    std::string text = error.url;
    text += kStatusCodeText;
    text += std::to_string(error.status);
    // Only the first earlier URL is named, however many redirects were followed.
    if (!error.earlier_urls.empty()) {
        text += kRedirectedFromText;
        text += error.earlier_urls.front();
        text += ')';
    }
    return text;
}

std::string render(const ClientError& error) {
    // std::visit calls the render overload for whichever alternative the error holds.
    return std::visit([](const auto& e) { return render(e); }, error);
}

}  // namespace http
