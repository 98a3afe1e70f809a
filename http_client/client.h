// The HTTP client as the program uses it: a GET on a new client with the
// default settings, performed into a response or a client error, and the
// response's whole body read as text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/body/body_text.h"
#include "http_client/client_error.h"
#include "http_client/wire/response_head.h"

namespace http {

class Response {
  public:
    Response(ResponseHead head, std::string url, std::vector<std::string> earlier_urls,
             std::unique_ptr<Reader> body)
        : head_(std::move(head)),
          url_(std::move(url)),
          earlier_urls_(std::move(earlier_urls)),
          body_(std::move(body)) {}

    std::uint16_t status() const { return head_.status; }
    const ResponseHead& head() const { return head_; }
    const std::string& url() const { return url_; }
    const std::vector<std::string>& earlier_urls() const { return earlier_urls_; }

    // Takes the response apart and reads its whole body as text.
    std::expected<Text, IoError> into_text() &&;
    std::unique_ptr<Reader> take_body() && { return std::move(body_); }

  private:
    ResponseHead head_;
    std::string url_;
    std::vector<std::string> earlier_urls_;
    std::unique_ptr<Reader> body_;
};

// A GET request on its own client; performing it consumes both.
class Request {
  public:
    explicit Request(std::string url) : url_(std::move(url)) {}
    std::expected<Response, ClientError> call() &&;

  private:
    std::string url_;
};

// A new client with the default settings: connect time-out 30 s, no read or
// write time-out, TCP_NODELAY, no proxy, "accept-encoding: gzip" on requests.
// Building a request never fails and does not look at the URL yet.
inline Request get(std::string_view url) { return Request(std::string(url)); }

}  // namespace http
