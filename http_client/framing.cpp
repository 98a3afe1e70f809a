// The framings of a plain body.
#include "http_client/framing.h"

#include <algorithm>
#include <limits>

#include "http_client/chunked_decoder.h"
#include "http_client/gzip_decoder.h"

namespace http {

namespace {

constexpr std::string_view kClosedEarlyText = "response body closed before all bytes were read";

// No body at all; the connection is released with it.
class EmptyReader : public Reader {
  public:
    ReadResult read(std::span<std::byte>) override { return 0; }
};

// Exactly `length` bytes; an end before them is an error, bytes after them are
// never read.
class LengthReader : public Reader {
  public:
    LengthReader(std::unique_ptr<Connection> connection, std::uint64_t length)
        : connection_(std::move(connection)), left_(length) {}

    ReadResult read(std::span<std::byte> out) override {
        if (left_ == 0 || out.empty()) {
            connection_.reset();
            return 0;
        }
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, out.size()));
        auto n = connection_->read(out.first(want));
        if (!n) return n;
        if (*n == 0) {
            return std::unexpected(
                IoError::message(IoErrorKind::UnexpectedEof, std::string(kClosedEarlyText)));
        }
        left_ -= *n;
        return n;
    }

  private:
    std::unique_ptr<Connection> connection_;
    std::uint64_t left_;
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// Where the body ends: no body for 204 and 304, chunked when a
// "transfer-encoding" is named (HTTP/1.0 aside), a length from
// "content-length", else the close of the connection.
std::unique_ptr<Reader> frame(const ResponseHead& head, std::unique_ptr<Connection> connection) {
    if (head.status == 204 || head.status == 304) return std::make_unique<EmptyReader>();
    if (head.version != "HTTP/1.0") {
        auto coding = head.lookup("transfer-encoding");
        if (coding && !coding->empty()) {
            return std::make_unique<ChunkedDecoder>(
                std::make_unique<ConnectionReader>(std::move(connection)));
        }
    }
    if (auto length = head.lookup("content-length")) {
        if (auto bytes = parse_content_length(*length)) {
            return std::make_unique<LengthReader>(std::move(connection), *bytes);
        }
    }
    return std::make_unique<ConnectionReader>(std::move(connection));
}

}  // namespace

std::unique_ptr<Reader> make_body_reader(ResponseHead& head, std::unique_ptr<Connection> connection) {
    std::unique_ptr<Reader> body = frame(head, std::move(connection));
    // The look-up gives the value trimmed; the comparison is exact, so "GZIP"
    // leaves the body as it came.
    auto coding = head.lookup("content-encoding");
    if (coding && (*coding == "gzip" || *coding == "x-gzip")) {
        body = GzipDecoder::create(std::move(body));
        // These describe the coded bytes, which nobody gets to see any more.
        head.remove("content-encoding");
        head.remove("content-length");
    }
    return body;
}

}  // namespace http
