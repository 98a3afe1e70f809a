// Performing a request: the chain of requests that redirects make, each on a
// pooled connection when one is left alive or on a new one, up to the final
// response; statuses of 400 and above come back as errors.
#include "http_client/client.h"

#include "http_client/body/framing.h"
#include "http_client/redirect.h"
#include "http_client/settings.h"
#include "http_client/transport/connector.h"
#include "http_client/transport/idle_pool.h"
#include "http_client/wire/exchange.h"
#include "http_client/wire/request_head.h"

namespace http {

namespace {

constexpr std::string_view kUnknownSchemePrefix = "unknown scheme '";

// Only http and https are connected; any other scheme fails before anything
// is looked up or connected. A URL without host has such a scheme: the parser
// refuses an http or https URL without one as "empty host".
std::expected<Endpoint, TransportError> endpoint_of(const Url& url) {
    Scheme scheme;
    if (url.scheme() == "http") {
        scheme = Scheme::Http;
    } else if (url.scheme() == "https") {
        scheme = Scheme::Https;
    } else {
        return std::unexpected(transport_error(
            TransportKind::UnknownScheme,
            std::string(kUnknownSchemePrefix) + std::string(url.scheme()) + "'", std::nullopt));
    }
    return Endpoint{scheme, std::string(url.host()), url.port_or_default().value_or(0)};
}

struct Answer {
    Endpoint endpoint;
    ResponseHead head;
    std::unique_ptr<Connection> connection;
};

// One request of the chain. It goes on the pooled connection for its endpoint
// when one passes the liveness check, else on a new one; a reused connection
// that turns out to have been dropped by the service gets the request once
// more, on a new connection that never comes from the pool. The error carries
// no URL; the caller names the URL the fetch started with.
std::expected<Answer, TransportError> send(const Url& url, const RequestFields& fields,
                                           IdlePool& pool) {
    auto endpoint = endpoint_of(url);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    const std::string request_head = build_request_head(url, fields);

    auto pooled = pool.take_alive(*endpoint);
    if (!pooled) {
        return std::unexpected(
            transport_error(TransportKind::NetworkError, std::nullopt, std::move(pooled.error())));
    }
    if (*pooled) {
        auto head = exchange(**pooled, request_head, true);
        if (head) return Answer{std::move(*endpoint), std::move(*head), std::move(*pooled)};
        if (!head.error().reused_connection_dropped) {
            return std::unexpected(std::move(head.error().error));
        }
        pooled->reset();
    }

    auto connection =
        open_connection(*endpoint, std::chrono::steady_clock::now() + kConnectTimeout);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto head = exchange(**connection, request_head, false);
    if (!head) return std::unexpected(std::move(head.error().error));
    return Answer{std::move(*endpoint), std::move(*head), std::move(*connection)};
}

// A followed redirect's response is released unread. Its connection goes to
// the pool only when the service lets it stay open and nothing of the body is
// still to come: a length of 0, or one whose bytes all arrived with the head
// (they are dropped now). Otherwise it is closed here.
void release_redirect(Answer answer, IdlePool& pool) {
    if (!allows_reuse(answer.head)) return;
    const BodyFraming body = framing_of(answer.head);
    if (body.framing == Framing::None) {
        pool.put(answer.endpoint, std::move(answer.connection));
    } else if (body.framing == Framing::Length && body.length <= answer.connection->buffered()) {
        answer.connection->consume(static_cast<std::size_t>(body.length));
        pool.put(answer.endpoint, std::move(answer.connection));
    }
}

}  // namespace

std::expected<Response, ClientError> Request::call() && {
    auto first = Url::parse(url_);
    if (!first) {
        return std::unexpected(TransportError{TransportKind::BadUrl, std::nullopt, url_,
                                              std::move(first.error().reason)});
    }
    // Every transport error of the chain names the URL the fetch started with.
    auto failed = [&](TransportError error) {
        return std::unexpected(ClientError(std::move(error).with_url(first->href())));
    };
    // The client's one default field; the fetch routine adds none of its own.
    RequestFields fields{{"accept-encoding", "gzip"}};
    IdlePool pool(kIdlePerEndpoint, kIdleInAll);
    std::vector<std::string> earlier;
    Url current = *first;
    for (int followed = 0;; ++followed) {
        auto answer = send(current, fields, pool);
        if (!answer) return failed(std::move(answer.error()));
        auto decision = decide_redirect(answer->head, current, followed);
        if (auto* error = std::get_if<TransportError>(&decision)) return failed(std::move(*error));
        if (auto* follow = std::get_if<FollowRedirect>(&decision)) {
            release_redirect(std::move(*answer), pool);
            earlier.push_back(current.href());
            current = std::move(follow->next);
            fields = carry_over(fields);
            continue;
        }
        // The final response keeps its connection; the pool and whatever is
        // left in it go when this returns.
        auto body = make_body_reader(answer->head, std::move(answer->connection));
        if (answer->head.status >= 400) {
            return std::unexpected(StatusError{answer->head.status, current.href(),
                                               std::move(earlier), std::move(body)});
        }
        return Response(std::move(answer->head), current.href(), std::move(earlier),
                        std::move(body));
    }
}

std::expected<Text, IoError> Response::into_text() && { return read_text(std::move(body_)); }

}  // namespace http
