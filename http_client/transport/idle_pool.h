// The idle connections of one client: connections that a redirect response
// left reusable, kept by endpoint until a later request of the same fetch
// takes them, and closed when the pool goes.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "http_client/transport/connection.h"
#include "http_client/transport/endpoint.h"

namespace http {

class IdlePool {
  public:
    IdlePool(std::size_t per_endpoint, std::size_t in_all)
        : per_endpoint_(per_endpoint), in_all_(in_all) {}

    // Keeps the connection for a later request to `endpoint`; when either
    // limit is reached, the oldest connection of the endpoint (or of the whole
    // pool) is closed to make room.
    void put(const Endpoint& endpoint, std::unique_ptr<Connection> connection);

    // Takes out an idle connection to `endpoint` that passes the liveness
    // check; connections that fail it are closed on the way. Nothing when none
    // is left; an error when the check itself fails.
    std::expected<std::unique_ptr<Connection>, IoError> take_alive(const Endpoint& endpoint);

    std::size_t size() const { return idle_.size(); }

  private:
    std::size_t per_endpoint_;
    std::size_t in_all_;
    // Oldest first.
    std::vector<std::pair<Endpoint, std::unique_ptr<Connection>>> idle_;
};

}  // namespace http
