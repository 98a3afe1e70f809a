// Interim parser for absolute http(s) URLs with an IPv4, IPv6 or name host;
// enough for the probe URLs until the full parser lands.
#include "http_client/url.h"

namespace http {

// port_ is left empty when parse meets the scheme's default port, so the default is filled back in
// here; schemes other than "http" and "https" without a port get nothing.
std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return std::nullopt;
}

// A query that is present but empty is dropped, so "/a?" gives "/a".
std::string Url::request_target() const {
    std::string out = path_;
    if (!query_.empty()) {
        out += '?';
        out += query_;
    }
    return out;
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    // Any base makes the parse fail, so only absolute inputs are accepted.
    if (base != nullptr) return std::unexpected(UrlError{"relative input not supported"});
    Url url;
    auto colon = input.find("://");
    if (colon == std::string_view::npos)
        return std::unexpected(UrlError{"relative URL without a base"});
    // Only ASCII capitals are lowered; no other character of the scheme is checked.
    for (char c : input.substr(0, colon)) {
        url.scheme_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    std::string_view rest = input.substr(colon + 3);
    // The authority ends at the first "/", "?" or "#", or at the end of the input.
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The last "@" splits off the user info, so a "@" inside it stays there; the first ":" of that
    // part starts the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        auto colon_at = userinfo.find(':');
        url.username_ = std::string(userinfo.substr(0, colon_at));
        if (colon_at != std::string_view::npos)
            url.password_ = std::string(userinfo.substr(colon_at + 1));
        authority = authority.substr(at + 1);
    }
    if (authority.empty()) return std::unexpected(UrlError{"empty host"});
    std::string_view host = authority;
    std::string_view port;
    // The brackets stay part of the host, and after "]" only ":" and a port may follow.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(UrlError{"invalid IPv6 address"});
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::unexpected(UrlError{"invalid IPv6 address"});
            port = authority.substr(close + 2);
        }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty()) return std::unexpected(UrlError{"empty host"});
    url.host_ = std::string(host);
    url.has_host_ = true;
    if (!port.empty()) {
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::unexpected(UrlError{"invalid port number"});
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checking after each digit keeps value from overflowing, and leading zeros pass, so
            // "0080" is read as 80.
            if (value > 65535) return std::unexpected(UrlError{"invalid port number"});
        }
        if (!((url.scheme_ == "http" && value == 80) || (url.scheme_ == "https" && value == 443))) {
            url.port_ = static_cast<std::uint16_t>(value);
        }
    }
    // The fragment is cut off before the query is looked for, so a "?" after "#" stays in the
    // fragment.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        url.has_fragment_ = true;
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        url.has_query_ = true;
        rest = rest.substr(0, question);
    }
    url.path_ = rest.empty() ? "/" : std::string(rest);
    // The href is rebuilt from the parts, so the scheme is lower-case, the default port is absent
    // and an empty path becomes "/".
    url.href_ = url.scheme_ + "://";
    if (!url.username_.empty() || !url.password_.empty()) {
        url.href_ += url.username_;
        if (!url.password_.empty()) url.href_ += ":" + url.password_;
        url.href_ += "@";
    }
    url.href_ += url.host_;
    if (url.port_) url.href_ += ":" + std::to_string(*url.port_);
    url.href_ += url.path_;
    if (url.has_query_) url.href_ += "?" + url.query_;
    if (url.has_fragment_) url.href_ += "#" + url.fragment_;
    return url;
}

}  // namespace http
