// The framings of a plain body.
#include "http_client/body/framing.h"

#include <algorithm>
#include <limits>

#include "http_client/body/chunked_decoder.h"
#include "http_client/body/gzip_decoder.h"
#include "http_client/text/ascii.h"

namespace http {

namespace {

constexpr std::string_view kClosedEarlyText = "response body closed before all bytes were read";

// The connection under a chunked body, whose own coding finds the end.
class ConnectionReader : public Reader {
  public:
    explicit ConnectionReader(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    ReadResult read(std::span<std::byte> out) override { return connection_->read(out); }

  private:
    std::unique_ptr<Connection> connection_;
};

// A body that ends with the connection. Only an orderly end counts as the end:
// over TLS a peer that drops the connection without its close_notify may have
// been cut off by someone else, and nothing else frames this body.
class UntilCloseReader : public Reader {
  public:
    explicit UntilCloseReader(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    ReadResult read(std::span<std::byte> out) override {
        auto n = connection_->read(out);
        if (n && *n == 0 && !out.empty() && !connection_->ended_cleanly()) {
            return std::unexpected(
                IoError::message(IoErrorKind::UnexpectedEof, std::string(kUncleanCloseText)));
        }
        return n;
    }

  private:
    std::unique_ptr<Connection> connection_;
};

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
        if (!ascii::is_digit(static_cast<unsigned char>(c))) return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

BodyFraming framing_of(const ResponseHead& head) {
    if (head.status == 204 || head.status == 304) return {Framing::None};
    if (head.version != "HTTP/1.0") {
        auto coding = head.lookup("transfer-encoding");
        if (coding && !coding->empty()) return {Framing::Chunked};
    }
    if (auto length = head.lookup("content-length")) {
        if (auto bytes = parse_content_length(*length)) return {Framing::Length, *bytes};
    }
    return {Framing::UntilClose};
}

namespace {

std::unique_ptr<Reader> frame(const ResponseHead& head, std::unique_ptr<Connection> connection) {
    const BodyFraming body = framing_of(head);
    switch (body.framing) {
        case Framing::None:
            return std::make_unique<EmptyReader>();
        case Framing::Chunked:
            return std::make_unique<ChunkedDecoder>(
                std::make_unique<ConnectionReader>(std::move(connection)));
        case Framing::Length:
            return std::make_unique<LengthReader>(std::move(connection), body.length);
        case Framing::UntilClose:
            break;
    }
    return std::make_unique<UntilCloseReader>(std::move(connection));
}

}  // namespace

std::unique_ptr<Reader> make_body_reader(ResponseHead& head,
                                         std::unique_ptr<Connection> connection) {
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
