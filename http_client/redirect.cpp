// The redirect decision, in the order its tests are made.
#include "http_client/redirect.h"

#include <algorithm>
#include <string>

#include "http_client/settings.h"
#include "http_client/text/ascii.h"

namespace http {

namespace {

constexpr std::string_view kTooManyRedirectsPrefix = "reached max redirects (";
constexpr std::string_view kBadRedirectionPrefix = "Bad redirection: ";

bool is_followed(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

RedirectDecision decide_redirect(const ResponseHead& head, const Url& current, int followed) {
    if (head.status < 300 || head.status > 398) return FinalResponse{};
    // The limit comes before the location is looked at: a fifth redirect
    // response fails the fetch whatever it holds.
    if (followed + 1 >= kRedirectLimit) {
        return transport_error(
            TransportKind::TooManyRedirects,
            std::string(kTooManyRedirectsPrefix) + std::to_string(kRedirectLimit) + ")");
    }
    // The look-up gives the first field's value trimmed, and only when it is
    // valid UTF-8 of tab and 0x20 to 0x7E.
    auto location = head.lookup("location");
    if (!location) return FinalResponse{};
    // Also a status that is not followed must have a location that resolves.
    auto next = Url::parse(*location, &current);
    if (!next) {
        return transport_error(TransportKind::BadUrl,
                               std::string(kBadRedirectionPrefix) + std::string(*location),
                               std::move(next.error().reason));
    }
    if (!is_followed(head.status)) return FinalResponse{};
    return FollowRedirect{std::move(*next)};
}

RequestFields carry_over(const RequestFields& fields) {
    RequestFields next;
    for (const auto& field : fields) {
        if (ascii::equals_ignoring_case(field.first, "content-length") ||
            ascii::equals_ignoring_case(field.first, "cookie") ||
            ascii::equals_ignoring_case(field.first, "authorization")) {
            continue;
        }
        next.push_back(field);
    }
    return next;
}

}  // namespace http
