// The gzip content coding of a response body: one gzip member whose header and
// trailer this stage reads itself, with zlib doing only raw inflate and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "http_client/body/reader.h"

namespace http {

// The failures of a gzip body, in the order in which they are found. A body
// that ends too early gives the bare "unexpected end of file" instead.
inline constexpr std::string_view kGzipInvalidHeaderText = "invalid gzip header";
inline constexpr std::string_view kGzipFieldTooLongText = "gzip header field too long";
inline constexpr std::string_view kGzipChecksumText =
    "corrupt gzip stream does not have a matching checksum";
inline constexpr std::string_view kGzipCorruptDeflateText = "corrupt deflate stream";

// Delivers the decoded bytes of the first gzip member of the body below it and
// ignores whatever follows the member. Failures of the body below keep their
// own text.
class GzipDecoder final : public Reader {
  public:
    static constexpr std::size_t kInputBufferSize = 32768;
    // The longest name or comment field of a header, not counting its zero byte.
    static constexpr std::size_t kMaxHeaderFieldLength = 65535;

    // Reads and checks the gzip header at once. A header that fails is not
    // reported here but by the first read of the returned reader.
    static std::unique_ptr<Reader> create(std::unique_ptr<Reader> upstream);

    ~GzipDecoder() override;
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    ReadResult read(std::span<std::byte> out) override;

  private:
    enum class State {
        Inflating,  // DEFLATE data is inflated into the caller's buffer as it asks
        Trailer,    // the DEFLATE data has ended; its CRC-32 and length are checked next
        Done,       // the member matched its trailer; nothing more is read from below
        Failed,     // a failure that every later read reports again
    };

    class Inflater;

    explicit GzipDecoder(std::unique_ptr<Reader> upstream);

    std::optional<IoError> read_header();
    std::expected<std::uint8_t, IoError> header_byte();
    std::expected<std::uint16_t, IoError> header_u16();
    std::optional<IoError> skip_zero_terminated_field();
    // Reads from below into the input buffer, at most `at_most` bytes; a body
    // that ends here ends too early.
    std::expected<void, IoError> refill(std::size_t at_most);
    ReadResult check_trailer();
    ReadResult fail(IoError error);

    std::unique_ptr<Reader> upstream_;
    std::unique_ptr<std::byte[]> input_;
    std::size_t begin_ = 0;  // first unused byte in `input_`
    std::size_t end_ = 0;    // one past the last byte read into `input_`
    std::unique_ptr<Inflater> inflater_;
    State state_ = State::Inflating;
    std::optional<IoError> failure_;
    std::uint32_t header_crc_ = 0;  // CRC-32 of the header bytes read so far
    std::uint32_t crc_ = 0;         // CRC-32 of the decoded bytes delivered so far
    std::uint32_t length_ = 0;      // their count modulo 2^32
};

}  // namespace http
