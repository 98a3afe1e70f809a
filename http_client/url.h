// URLs as the client parses and writes them (WHATWG URL rules): parse an input,
// alone or against a base, and give the parts that requests are built from.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Why an input is no URL: a short lower-case text such as "empty host" or
// "invalid port number".
struct UrlError {
    std::string reason;
};

class Url {
  public:
    // Parses `input`, relative to `base` when one is given.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    const std::string& href() const { return href_; }
    std::string_view scheme() const { return scheme_; }  // without the ":"
    std::string_view username() const { return username_; }
    std::string_view password() const { return password_; }
    bool has_host() const { return has_host_; }
    // The host as it is serialized: a domain, a dotted IPv4 address, or an IPv6
    // address in square brackets; empty when the URL has no host.
    std::string_view host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }
    // The URL's port, else 80 for "http" and 443 for "https".
    std::optional<std::uint16_t> port_or_default() const;
    std::string_view path() const { return path_; }
    std::string_view query() const { return query_; }        // without the "?"
    std::string_view fragment() const { return fragment_; }  // without the "#"
    bool has_query() const { return has_query_; }
    bool has_fragment() const { return has_fragment_; }
    // The path, then "?" and the query when the query is not empty.
    std::string request_target() const;

  private:
    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    bool has_host_ = false;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::string query_;
    std::string fragment_;
    bool has_query_ = false;
    bool has_fragment_ = false;
};

}  // namespace http
