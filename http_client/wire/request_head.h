// The request head as it goes on the wire, assembled in memory for one write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http_client/url/url.h"

namespace http {

// The product name and version this client sends as its "User-Agent".
inline constexpr std::string_view kUserAgent = "mevo_http/0.1.0";

// A request's own fields, in the order they were added.
using RequestFields = std::vector<std::pair<std::string, std::string>>;

// "GET <target> HTTP/1.1", then Host, User-Agent and Accept (unless the
// request has them), the request's own fields, Authorization from the URL's
// user name and password, and the empty line.
std::string build_request_head(const Url& url, const RequestFields& fields);

}  // namespace http
