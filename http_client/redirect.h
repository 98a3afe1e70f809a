// The redirect rules of the client: which responses are followed and where to,
// and the fields that the next request carries.
#pragma once

#include <variant>

#include "http_client/transport/transport_error.h"
#include "http_client/url/url.h"
#include "http_client/wire/request_head.h"
#include "http_client/wire/response_head.h"

namespace http {

// The response ends the chain: it is the fetch's response.
struct FinalResponse {};
// The chain goes on with a GET of `next`.
struct FollowRedirect {
    Url next;
};
using RedirectDecision = std::variant<FinalResponse, FollowRedirect, TransportError>;

// Decides, for the response head of a request to `current`, after `followed`
// redirects of the same fetch:
// 1. a status outside 300 to 398 is final;
// 2. with `followed` + 1 at the limit or over it, "Too Many Redirects";
// 3. without a usable first "location" field, final;
// 4. a "location" that does not resolve against `current`: "Bad URL";
// 5. 301, 302, 303, 307 and 308 are followed (the fetch's GET stays a GET);
//    every other status is final.
// The error carries no URL.
RedirectDecision decide_redirect(const ResponseHead& head, const Url& current, int followed);

// The fields of the request that follows a redirect: the previous request's
// own fields without "content-length", "cookie" and "authorization" (any
// case). "Host", "User-Agent" and "Accept" are written afresh for each head,
// and "Authorization" only from the new URL's own user name and password.
RequestFields carry_over(const RequestFields& fields);

}  // namespace http
