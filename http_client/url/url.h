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
    // Parses `input` (UTF-8; a malformed sequence reads as U+FFFD), relative to `base` when
    // one is given.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    const std::string& href() const { return href_; }
    std::string_view scheme() const { return part(0, scheme_end_); }  // without the ":"
    std::string_view username() const { return part(username_start_, username_end_); }
    std::string_view password() const { return part(password_start_, password_end_); }
    bool has_host() const { return has_host_; }
    // The host as it is serialized: a domain, a dotted IPv4 address, or an IPv6
    // address in square brackets; empty when the URL has no host.
    std::string_view host() const { return part(host_start_, host_end_); }
    std::optional<std::uint16_t> port() const { return port_; }
    // The URL's port, else 80 for "http" and 443 for "https".
    std::optional<std::uint16_t> port_or_default() const;
    // The path as it is serialized: "/" and a segment for each segment, or an opaque path
    // (one that follows the scheme without a "/", as in "mailto:a@b").
    std::string_view path() const { return part(path_start_, path_end_); }
    bool has_opaque_path() const { return opaque_path_; }
    std::string_view query() const;     // without the "?"
    std::string_view fragment() const;  // without the "#"
    bool has_query() const { return query_start_ != kAbsent; }
    bool has_fragment() const { return fragment_start_ != kAbsent; }
    // The path, then "?" and the query when the query is not empty.
    std::string request_target() const;

  private:
    friend class UrlParser;
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    std::string_view part(std::size_t begin, std::size_t end) const {
        return std::string_view(href_).substr(begin, end - begin);
    }

    // The href and where each part stands in it.
    std::string href_;
    std::size_t scheme_end_ = 0;
    std::size_t username_start_ = 0;
    std::size_t username_end_ = 0;
    std::size_t password_start_ = 0;
    std::size_t password_end_ = 0;
    std::size_t host_start_ = 0;
    std::size_t host_end_ = 0;
    std::size_t path_start_ = 0;
    std::size_t path_end_ = 0;
    std::size_t query_start_ = kAbsent;     // at the "?"
    std::size_t fragment_start_ = kAbsent;  // at the "#"
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

}  // namespace http
