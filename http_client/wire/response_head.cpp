// The response head parser. A peer controls every byte here, so each line is
// capped and the fields are counted before anything is kept.
#include "http_client/wire/response_head.h"

#include <algorithm>
#include <charconv>

#include "http_client/text/ascii.h"

namespace http {

namespace {

// Failure texts; the two-part ones enclose a limit or the offending bytes between prefix and
// suffix.
constexpr std::string_view kUnexpectedEofText = "Unexpected EOF";
constexpr std::string_view kNoLineEndText = "Header field didn't end with \\n: ";
constexpr std::string_view kLineTooLongPrefix = "header field longer than ";
constexpr std::string_view kLineTooLongSuffix = " bytes";
constexpr std::string_view kStatusLineContext = "the status line";
constexpr std::string_view kHeaderContext = "a header";
constexpr std::string_view kErrorEncounteredPrefix = "Error encountered in ";
constexpr std::string_view kStatusNotAsciiText = "Status line not ASCII";
constexpr std::string_view kWrongTokenCountText = "Wrong number of tokens in status line";
constexpr std::string_view kVersionPrefixText = "HTTP version did not start with HTTP/";
constexpr std::string_view kVersionLengthText = "HTTP version was wrong length";
constexpr std::string_view kVersionFormatText = "HTTP version did not match format";
constexpr std::string_view kStatusLengthText = "Status code was wrong length";
constexpr std::string_view kStatusNotNumberPrefix = "Status code was not a number (";
constexpr std::string_view kTooManyFieldsPrefix = "more than ";
constexpr std::string_view kTooManyFieldsSuffix = " header fields in response";

// A transport failure of the network kind with no message of its own: the I/O error alone carries
// the text.
TransportError network_error(IoError cause) {
    return transport_error(TransportKind::NetworkError, std::nullopt, std::move(cause));
}

TransportError bad_status(std::string message) {
    return transport_error(TransportKind::BadStatus, std::move(message));
}

// The characters an HTTP token may hold: ASCII letters, digits and the listed symbols; any byte of
// 0x80 or above fails.
bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Tab, space and visible ASCII pass; control bytes, DEL and any byte of 0x80 or above make the
// whole value unusable, and an empty value passes.
bool is_usable_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

// Shows raw bytes as decimals, so that control or non-ASCII bytes stay readable in a message: "ab"
// gives "[97, 98]".
std::string byte_list(std::string_view bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    text += ']';
    return text;
}

// One line of the head into `line`, without its line end, or the failure of
// reading it. The one buffer serves every line of a head.
std::expected<void, TransportError> read_head_line(Connection& connection, std::string_view context,
                                                   std::string& line) {
    line.clear();
    // Asking for one byte beyond the cap lets a line exactly at the cap be told apart from one
    // that is longer, which then comes back as more than the cap.
    auto taken = connection.read_line(line, kMaxHeadLineBytes + 1);
    if (!taken) {
        // The read's own failure is kept as the cause, under a message naming the part of the head
        // being read, and the whole is wrapped again as an I/O error inside a network failure.
        TransportError inner = transport_error(
            TransportKind::NetworkError,
            std::string(kErrorEncounteredPrefix) + std::string(context), std::move(taken.error()));
        return std::unexpected(network_error(wrap_in_io_error(std::move(inner))));
    }
    if (*taken > kMaxHeadLineBytes) {
        return std::unexpected(network_error(
            IoError::message(IoErrorKind::InvalidData, std::string(kLineTooLongPrefix) +
                                                           std::to_string(kMaxHeadLineBytes) +
                                                           std::string(kLineTooLongSuffix))));
    }
    if (*taken == 0) {
        // The service closed where a line should begin, before anything of it:
        // as good as an aborted connection (a closed idle one, say).
        return std::unexpected(network_error(
            IoError::message(IoErrorKind::ConnectionAborted, std::string(kUnexpectedEofText))));
    }
    // Some bytes came but no line feed before the stream ended: a line cut short, reported with
    // its bytes.
    if (line.back() != '\n') {
        return std::unexpected(network_error(IoError::message(
            IoErrorKind::UnexpectedEof, std::string(kNoLineEndText) + byte_list(line))));
    }
    // The line feed always goes; a carriage return only when it sits right before it, so both
    // "\r\n" and a bare "\n" end a line.
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return {};
}

std::expected<ResponseHead, TransportError> parse_status_line(std::string_view line) {
    // Any byte of 0x80 or above fails the whole line before it is split.
    if (std::any_of(line.begin(), line.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::unexpected(bad_status(std::string(kStatusNotAsciiText)));
    }
    auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) {
        return std::unexpected(bad_status(std::string(kWrongTokenCountText)));
    }
    std::string_view version = line.substr(0, first_space);
    // Only the first two spaces split; everything after the second is the reason, spaces included:
    // "HTTP/1.1 404 Not Found" gives code "404" and reason "Not Found". Without a second space the
    // reason is empty.
    std::string_view rest = line.substr(first_space + 1);
    auto second_space = rest.find(' ');
    std::string_view code = rest.substr(0, second_space);
    std::string_view reason =
        second_space == std::string_view::npos ? std::string_view{} : rest.substr(second_space + 1);

    if (!version.starts_with("HTTP/")) {
        return std::unexpected(bad_status(std::string(kVersionPrefixText)));
    }
    // Exactly eight bytes with digits at positions 5 and 7, as in "HTTP/1.1".
    if (version.size() != 8) return std::unexpected(bad_status(std::string(kVersionLengthText)));
    if (!ascii::is_digit(version[5]) || !ascii::is_digit(version[7])) {
        return std::unexpected(bad_status(std::string(kVersionFormatText)));
    }
    if (code.size() != 3) return std::unexpected(bad_status(std::string(kStatusLengthText)));
    // Three digits, or "+" and two digits.
    std::string_view digits = code.front() == '+' ? code.substr(1) : code;
    unsigned value = 0;
    // The whole of the digits must be consumed, so "20x" fails; three digits always fit in the
    // 16-bit status.
    auto [end, rc] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (rc != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        !ascii::is_digit(digits.front())) {
        return std::unexpected(
            bad_status(std::string(kStatusNotNumberPrefix) + std::string(code) + ")"));
    }
    ResponseHead head;
    head.version = std::string(version);
    head.status = static_cast<std::uint16_t>(value);
    head.reason = std::string(reason);
    return head;
}

// A field line, or nothing when its name holds a byte that no token has.
std::optional<Field> parse_field_line(std::string_view line) {
    // With no colon the whole line is the name and the field keeps no value.
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    Field field{std::string(name), std::nullopt};
    if (colon != std::string_view::npos) {
        std::string_view value = ascii::trim(line.substr(colon + 1));
        // A value with an unusable byte still keeps the field, with no value, so lookup of that
        // name reports nothing instead of finding a later field.
        if (is_usable_value(value)) field.value = std::string(value);
    }
    return field;
}

}  // namespace

std::optional<std::string_view> ResponseHead::lookup(std::string_view name) const {
    // The returned view points into this head's fields and lasts only until they change, for
    // instance through remove.
    for (const Field& field : fields) {
        if (ascii::equals_ignoring_case(field.name, name)) {
            if (!field.value) return std::nullopt;
            return std::string_view(*field.value);
        }
    }
    return std::nullopt;
}

void ResponseHead::remove(std::string_view name) {
    std::erase_if(
        fields, [&](const Field& field) { return ascii::equals_ignoring_case(field.name, name); });
}

std::expected<ResponseHead, TransportError> read_response_head(Connection& connection) {
    std::string line;
    // The one line buffer is reused for the status line and every field line, so each read clears
    // the last line.
    if (auto read = read_head_line(connection, kStatusLineContext, line); !read) {
        return std::unexpected(std::move(read.error()));
    }
    auto head = parse_status_line(line);
    // A status-line failure is returned as it is, with the head never holding fields.
    if (!head) return head;
    // Room for a usual head at once, so that the list does not grow field by field.
    head->fields.reserve(16);
    for (;;) {
        if (auto read = read_head_line(connection, kHeaderContext, line); !read) {
            return std::unexpected(std::move(read.error()));
        }
        // The empty line ends the head; its bytes are consumed, so the body follows in the
        // connection.
        if (line.empty()) break;
        auto field = parse_field_line(line);
        // Lines dropped for a bad name do not count toward the field limit.
        if (!field) continue;
        // Checked before adding: a hundred kept fields pass, and the next kept one fails the
        // response.
        if (head->fields.size() == kMaxFields) {
            return std::unexpected(TransportError{TransportKind::BadHeader,
                                                  std::string(kTooManyFieldsPrefix) +
                                                      std::to_string(kMaxFields) +
                                                      std::string(kTooManyFieldsSuffix),
                                                  std::nullopt, std::nullopt});
        }
        head->fields.push_back(std::move(*field));
    }
    return head;
}

bool allows_reuse(const ResponseHead& head) {
    // The whole value is compared, so "keep-alive, upgrade" matches neither word; a field whose
    // value is unusable counts as absent.
    auto connection = head.lookup("connection");
    if (head.version == "HTTP/1.0") {
        return connection && ascii::equals_ignoring_case(*connection, "keep-alive");
    }
    return !(connection && ascii::equals_ignoring_case(*connection, "close"));
}

}  // namespace http
