// Performing a request: connect, send the head, read the response head, decide
// the framing; statuses of 400 and above come back as errors.
#include "http_client/client.h"

#include "http_client/connector.h"
#include "http_client/framing.h"
#include "http_client/request_head.h"

namespace http {

namespace {

constexpr std::string_view kUnknownSchemePrefix = "unknown scheme '";

// One request and its response head on a new connection. The error carries no
// URL; the caller names the URL the fetch started with.
std::expected<Response, TransportError> exchange(const Url& url, const RequestFields& fields,
                                                 std::vector<std::string> earlier_urls) {
    if (url.scheme() != "http") {
        // https arrives together with TLS; until then it is as unknown as any other.
        return std::unexpected(transport_error(
            TransportKind::UnknownScheme,
            std::string(kUnknownSchemePrefix) + std::string(url.scheme()) + "'", std::nullopt));
    }
    // An http URL always has a host: the parser refuses one without as "empty host".
    auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    auto connection = open_connection(url, deadline);
    if (!connection) return std::unexpected(std::move(connection.error()));

    std::string head = build_request_head(url, fields);
    auto sent = (*connection)->write_all(std::as_bytes(std::span(head.data(), head.size())));
    if (!sent)
        return std::unexpected(
            transport_error(TransportKind::NetworkError, std::nullopt, sent.error()));

    auto response_head = read_response_head(**connection);
    if (!response_head) return std::unexpected(std::move(response_head.error()));

    // A status from 300 to 398 is where redirects will be followed.
    std::unique_ptr<Reader> body;
    if (auto cleared = (*connection)->stream().clear_read_timeout(); !cleared) {
        body = std::make_unique<FailingReader>(cleared.error());
    } else {
        body = make_body_reader(*response_head, std::move(*connection));
    }
    return Response(std::move(*response_head), url.href(), std::move(earlier_urls),
                    std::move(body));
}

}  // namespace

std::expected<Response, ClientError> Request::call() && {
    auto url = Url::parse(url_);
    if (!url) {
        return std::unexpected(TransportError{TransportKind::BadUrl, std::nullopt, url_,
                                              std::move(url.error().reason)});
    }
    // The client's one default field; the fetch routine adds none of its own.
    RequestFields fields{{"accept-encoding", "gzip"}};
    auto response = exchange(*url, fields, {});
    if (!response) return std::unexpected(std::move(response.error()).with_url(url->href()));
    if (response->status() >= 400) {
        std::string final_url = response->url();
        std::vector<std::string> earlier = response->earlier_urls();
        std::uint16_t status = response->status();
        return std::unexpected(StatusError{status, std::move(final_url), std::move(earlier),
                                           std::move(*response).take_body()});
    }
    return std::move(*response);
}

std::expected<Text, IoError> Response::into_text() && { return read_text(std::move(body_)); }

}  // namespace http
