// Keeping and handing out idle connections.
#include "http_client/transport/idle_pool.h"

#include <algorithm>

namespace http {

void IdlePool::put(const Endpoint& endpoint, std::unique_ptr<Connection> connection) {
    // A limit of zero keeps nothing: the connection is destroyed on return.
    if (per_endpoint_ == 0 || in_all_ == 0) return;
    auto same = [&](const auto& entry) { return entry.first == endpoint; };
    if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), same)) >=
        per_endpoint_) {
        // The front-most match is this endpoint's oldest. Removing it can also bring the pool back
        // under the total limit, so the next check may then remove nothing.
        idle_.erase(std::find_if(idle_.begin(), idle_.end(), same));
    }
    if (idle_.size() >= in_all_) idle_.erase(idle_.begin());
    idle_.emplace_back(endpoint, std::move(connection));
}

std::expected<std::unique_ptr<Connection>, IoError> IdlePool::take_alive(const Endpoint& endpoint) {
    for (;;) {
        // The newest first: it has been idle for the shortest time.
        auto found = std::find_if(idle_.rbegin(), idle_.rend(),
                                  [&](const auto& entry) { return entry.first == endpoint; });
        if (found == idle_.rend()) return nullptr;
        std::unique_ptr<Connection> connection = std::move(found->second);
        // base() of the next reverse iterator is the forward iterator of the same element.
        idle_.erase(std::next(found).base());
        auto alive = connection->idle_and_open();
        if (!alive) return std::unexpected(std::move(alive.error()));
        // A dead connection is destroyed at the end of this pass, and the search goes on with the
        // next newest.
        if (*alive) return connection;
    }
}

}  // namespace http
