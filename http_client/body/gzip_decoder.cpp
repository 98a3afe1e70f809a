// Reading one gzip member: its header and trailer by hand, its DEFLATE data
// through zlib's raw inflate, only as far as the caller asks for output.
#include "http_client/body/gzip_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace http {

namespace {

constexpr std::uint8_t kMagic0 = 0x1f;
constexpr std::uint8_t kMagic1 = 0x8b;
constexpr std::uint8_t kMethodDeflate = 8;
constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::uint8_t kReservedFlags = 0xe0;
constexpr std::size_t kFixedHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;
// Negative window bits ask zlib for bare DEFLATE data, without its own wrapping.
constexpr int kRawDeflateWindowBits = -15;

IoError invalid_data(std::string_view text) {
    return IoError::message(IoErrorKind::InvalidData, std::string(text));
}

std::uint32_t crc32_of(std::uint32_t crc, const void* data, std::size_t size) {
    return static_cast<std::uint32_t>(
        ::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

std::uint32_t little_endian_u32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// zlib takes its memory from the program's allocator, so that running short of
// it ends the process as every other allocation does.
voidpf allocate(voidpf, uInt items, uInt size) {
    return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}

void release(voidpf, voidpf address) { ::operator delete(address); }

}  // namespace

// The raw inflate stream, owned for the decoder's lifetime.
class GzipDecoder::Inflater {
  public:
    Inflater() {
        stream_.zalloc = allocate;
        stream_.zfree = release;
        stream_.opaque = nullptr;
        ready_ = inflateInit2(&stream_, kRawDeflateWindowBits) == Z_OK;
    }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return ready_; }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

GzipDecoder::GzipDecoder(std::unique_ptr<Reader> upstream)
    : upstream_(std::move(upstream)),
      input_(std::make_unique_for_overwrite<std::byte[]>(kInputBufferSize)) {}

GzipDecoder::~GzipDecoder() = default;

std::unique_ptr<Reader> GzipDecoder::create(std::unique_ptr<Reader> upstream) {
    std::unique_ptr<GzipDecoder> decoder(new GzipDecoder(std::move(upstream)));
    if (auto failure = decoder->read_header()) {
        decoder->fail(std::move(*failure));
        return decoder;
    }
    decoder->inflater_ = std::make_unique<Inflater>();
    if (!decoder->inflater_->ready()) decoder->fail(IoError::bare(IoErrorKind::OutOfMemory));
    return decoder;
}

ReadResult GzipDecoder::fail(IoError error) {
    state_ = State::Failed;
    failure_ = error;
    return std::unexpected(std::move(error));
}

std::expected<void, IoError> GzipDecoder::refill(std::size_t at_most) {
    auto n = upstream_->read(std::span(input_.get(), at_most));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(IoError::bare(IoErrorKind::UnexpectedEof));
    begin_ = 0;
    end_ = *n;
    return {};
}

std::expected<std::uint8_t, IoError> GzipDecoder::header_byte() {
    if (begin_ == end_) {
        if (auto filled = refill(kInputBufferSize); !filled) return std::unexpected(filled.error());
    }
    const auto byte = std::to_integer<std::uint8_t>(input_[begin_++]);
    header_crc_ = crc32_of(header_crc_, &byte, 1);
    return byte;
}

std::expected<std::uint16_t, IoError> GzipDecoder::header_u16() {
    auto low = header_byte();
    if (!low) return std::unexpected(low.error());
    auto high = header_byte();
    if (!high) return std::unexpected(high.error());
    return static_cast<std::uint16_t>(*low | *high << 8);
}

std::optional<IoError> GzipDecoder::skip_zero_terminated_field() {
    for (std::size_t length = 0;; ++length) {
        auto byte = header_byte();
        if (!byte) return byte.error();
        if (*byte == 0) return std::nullopt;
        if (length == kMaxHeaderFieldLength) return invalid_data(kGzipFieldTooLongText);
    }
}

std::optional<IoError> GzipDecoder::read_header() {
    std::uint8_t fixed[kFixedHeaderSize];
    for (auto& slot : fixed) {
        auto byte = header_byte();
        if (!byte) return byte.error();
        slot = *byte;
    }
    // The modification time and the operating-system byte say nothing we need.
    const std::uint8_t flags = fixed[3];
    if (fixed[0] != kMagic0 || fixed[1] != kMagic1 || fixed[2] != kMethodDeflate ||
        (flags & kReservedFlags) != 0) {
        return invalid_data(kGzipInvalidHeaderText);
    }
    if (flags & kFlagExtra) {
        auto length = header_u16();
        if (!length) return length.error();
        for (std::uint16_t i = 0; i < *length; ++i) {
            if (auto byte = header_byte(); !byte) return byte.error();
        }
    }
    if (flags & kFlagName) {
        if (auto failure = skip_zero_terminated_field()) return failure;
    }
    if (flags & kFlagComment) {
        if (auto failure = skip_zero_terminated_field()) return failure;
    }
    if (flags & kFlagHeaderCrc) {
        const std::uint32_t expected = header_crc_ & 0xffff;
        auto stored = header_u16();
        if (!stored) return stored.error();
        if (*stored != expected) return invalid_data(kGzipChecksumText);
    }
    return std::nullopt;
}

ReadResult GzipDecoder::check_trailer() {
    std::uint8_t trailer[kTrailerSize];
    std::size_t have = 0;
    while (have < kTrailerSize) {
        // Only the trailer's own bytes are asked for: what follows the member
        // is left unread.
        if (begin_ == end_) {
            if (auto filled = refill(kTrailerSize - have); !filled) return fail(filled.error());
        }
        const std::size_t n = std::min(kTrailerSize - have, end_ - begin_);
        std::memcpy(trailer + have, input_.get() + begin_, n);
        begin_ += n;
        have += n;
    }
    if (little_endian_u32(trailer) != crc_ || little_endian_u32(trailer + 4) != length_) {
        return fail(invalid_data(kGzipChecksumText));
    }
    state_ = State::Done;
    return 0;
}

ReadResult GzipDecoder::read(std::span<std::byte> out) {
    switch (state_) {
        case State::Failed:
            return std::unexpected(*failure_);
        case State::Done:
            return 0;
        case State::Trailer:
            return check_trailer();
        case State::Inflating:
            break;
    }
    if (out.empty()) return 0;
    z_stream& stream = inflater_->stream();
    const auto capacity = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    for (;;) {
        stream.next_in = reinterpret_cast<Bytef*>(input_.get() + begin_);
        stream.avail_in = static_cast<uInt>(end_ - begin_);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = capacity;
        const int status = inflate(&stream, Z_NO_FLUSH);
        begin_ = end_ - stream.avail_in;
        const std::size_t produced = capacity - stream.avail_out;
        crc_ = crc32_of(crc_, out.data(), produced);
        length_ += static_cast<std::uint32_t>(produced);
        if (status == Z_STREAM_END) {
            // The trailer is checked by the read after the last decoded byte, so
            // a mismatch never withholds decoded bytes.
            state_ = State::Trailer;
            return produced > 0 ? ReadResult(produced) : check_trailer();
        }
        if (status == Z_MEM_ERROR) {
            fail(IoError::bare(IoErrorKind::OutOfMemory));
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            fail(invalid_data(kGzipCorruptDeflateText));
        }
        // What was decoded before a failure is delivered first, so the bytes
        // that come out do not depend on how large the reads are.
        if (produced > 0) return produced;
        if (state_ == State::Failed) return std::unexpected(*failure_);
        // Input is asked for only once zlib has given out all it holds: a read
        // that filled the caller's buffer may have left decoded bytes pending.
        if (begin_ == end_) {
            if (auto filled = refill(kInputBufferSize); !filled) return fail(filled.error());
        }
    }
}

}  // namespace http
