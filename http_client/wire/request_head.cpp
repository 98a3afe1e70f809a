// Assembling the request head.
#include "http_client/wire/request_head.h"

#include "http_client/text/ascii.h"

namespace http {

namespace {

// Builds the HTTP/1.1 GET request head for a URL and the caller's fields. It writes the request
// line, then Host, User-Agent and Accept only when no caller field has that name (compared
// ignoring case), then every caller field in order, then Basic credentials from the URL, then the
// blank line that ends the head.
constexpr std::string_view kCrLf = "\r\n";

bool has_field(const RequestFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (ascii::equals_ignoring_case(field.first, name)) return true;
    }
    return false;
}

void add_line(std::string& head, std::string_view name, std::string_view value) {
    head += name;
    head += ": ";
    head += ascii::trim(value);
    head += kCrLf;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
    }
    // Here rest is 1 or 2. For example, "a" (0x61) gives v = 0x610000, so the symbols are 'Y', 'Q'
    // and then "==".
    std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string build_request_head(const Url& url, const RequestFields& fields) {
    std::string head = "GET ";
    head += url.request_target();
    head += " HTTP/1.1";
    head += kCrLf;
    if (!has_field(fields, "host")) {
        std::string host(url.host());
        // The port is written only when the URL states one, since port() is used and not
        // port_or_default().
        if (url.port()) {
            host += ':';
            host += std::to_string(*url.port());
        }
        add_line(head, "Host", host);
    }
    if (!has_field(fields, "user-agent")) add_line(head, "User-Agent", kUserAgent);
    if (!has_field(fields, "accept")) add_line(head, "Accept", "*/*");
    for (const auto& [name, value] : fields) add_line(head, name, value);
    // Either part alone is enough: a username "u" with no password sends base64 of "u:".
    if (!url.username().empty() || !url.password().empty()) {
        std::string credentials(url.username());
        credentials += ':';
        credentials += url.password();
        add_line(head, "Authorization", "Basic " + base64(credentials));
    }
    head += kCrLf;
    return head;
}

}  // namespace http
