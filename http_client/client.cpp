// Performing a request: connect, send the head, read the response head, decide
// the framing; statuses of 400 and above come back as errors.
#include "http_client/client.h"

#include "http_client/body/framing.h"
#include "http_client/settings.h"
#include "http_client/transport/connector.h"
#include "http_client/transport/idle_pool.h"
#include "http_client/wire/exchange.h"
#include "http_client/wire/request_head.h"

namespace http {

namespace {

constexpr std::string_view kUnknownSchemePrefix = "unknown scheme '";

std::expected<Endpoint, TransportError> endpoint_of(const Url& url) {
    // https arrives together with TLS; until then it is as unknown as any other.
    if (url.scheme() != "http") {
        return std::unexpected(transport_error(
            TransportKind::UnknownScheme,
            std::string(kUnknownSchemePrefix) + std::string(url.scheme()) + "'", std::nullopt));
    }
    // An http URL always has a host: the parser refuses one without as "empty host".
    return Endpoint{Scheme::Http, std::string(url.host()), url.port_or_default().value_or(0)};
}

struct Answer {
    ResponseHead head;
    std::unique_ptr<Connection> connection;
};

// One request of the chain on a new connection. The error carries no URL; the
// caller names the URL the fetch started with.
std::expected<Answer, TransportError> send(const Url& url, const RequestFields& fields) {
    auto endpoint = endpoint_of(url);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    const std::string head = build_request_head(url, fields);
    auto connection =
        open_connection(*endpoint, std::chrono::steady_clock::now() + kConnectTimeout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto response_head = exchange(**connection, head, false);
    if (!response_head) return std::unexpected(std::move(response_head.error().error));
    return Answer{std::move(*response_head), std::move(*connection)};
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
    auto answer = send(*url, fields);
    if (!answer) return std::unexpected(std::move(answer.error()).with_url(url->href()));
    std::vector<std::string> earlier;
    if (answer->head.status >= 400) {
        return std::unexpected(
            StatusError{answer->head.status, url->href(), std::move(earlier),
                        make_body_reader(answer->head, std::move(answer->connection))});
    }
    auto body = make_body_reader(answer->head, std::move(answer->connection));
    return Response(std::move(answer->head), url->href(), std::move(earlier), std::move(body));
}

std::expected<Text, IoError> Response::into_text() && { return read_text(std::move(body_)); }

}  // namespace http
