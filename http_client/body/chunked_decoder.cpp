// Decoding the chunked transfer coding one byte of control data at a time, so
// that a size line or an extension of any length costs no memory.
#include "http_client/body/chunked_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "http_client/text/ascii.h"

namespace http {

namespace {

// Blanks may stand around the size. A line feed is no blank: a size line ended
// by a bare line feed runs on into the data and fails at the next carriage return.
bool is_blank(std::uint8_t byte) { return byte == ' ' || byte == '\t'; }

// A connection that ends, is reset or is aborted right after the chunk of
// size 0 still delivered the whole body.
bool ends_the_last_chunk(const IoError& error) {
    return error.kind() == IoErrorKind::ConnectionReset ||
           error.kind() == IoErrorKind::ConnectionAborted;
}

}  // namespace

ChunkedDecoder::ChunkedDecoder(std::unique_ptr<Reader> upstream)
    : upstream_(std::move(upstream)),
      buffer_(std::make_unique_for_overwrite<std::byte[]>(kReadBufferSize)) {}

ReadResult ChunkedDecoder::fail() {
    state_ = State::Failed;
    return std::unexpected(
        IoError::message(IoErrorKind::InvalidData, std::string(kChunkedDecodeErrorText)));
}

ReadResult ChunkedDecoder::fill_buffer(std::size_t at_most) {
    auto n = upstream_->read(std::span(buffer_.get(), at_most));
    if (n) {
        begin_ = 0;
        end_ = *n;
    }
    return n;
}

void ChunkedDecoder::advance(std::uint8_t byte) {
    const int digit = ascii::hex_value(byte);
    switch (state_) {
        case State::SizeStart:
            if (is_blank(byte)) return;
            if (byte == '+') {
                state_ = State::SizeSign;
                return;
            }
            [[fallthrough]];
        case State::SizeSign:
            if (digit >= 0) {
                size_ = static_cast<std::uint64_t>(digit);
                state_ = State::SizeDigits;
            } else {
                state_ = byte == '\r' ? State::Failed : State::SizeInvalid;
            }
            return;
        case State::SizeDigits:
            if (digit >= 0) {
                if (size_ > std::numeric_limits<std::uint64_t>::max() >> 4) {
                    state_ = State::SizeInvalid;
                } else {
                    size_ = (size_ << 4) | static_cast<std::uint64_t>(digit);
                }
                return;
            }
            [[fallthrough]];
        case State::SizeAfterDigits:
            if (is_blank(byte)) {
                state_ = State::SizeAfterDigits;
            } else if (byte == ';') {
                state_ = State::Extension;
            } else if (byte == '\r') {
                state_ = State::SizeLf;
            } else {
                state_ = State::SizeInvalid;
            }
            return;
        case State::Extension:
            if (byte == '\r') state_ = State::SizeLf;
            return;
        case State::SizeInvalid:
            if (byte == '\r') state_ = State::Failed;
            return;
        case State::SizeLf:
            if (byte != '\n') {
                state_ = State::Failed;
            } else if (size_ == 0) {
                state_ = State::LastCr;
            } else {
                remaining_ = size_;
                state_ = State::Data;
            }
            return;
        case State::DataCr:
            state_ = byte == '\r' ? State::DataLf : State::Failed;
            return;
        case State::DataLf:
            state_ = byte == '\n' ? State::SizeStart : State::Failed;
            return;
        case State::LastCr:
            state_ = byte == '\r' ? State::LastLf : State::Failed;
            return;
        case State::LastLf:
            state_ = byte == '\n' ? State::Done : State::Failed;
            return;
        case State::Data:
        case State::Done:
        case State::Failed:
            return;
    }
}

ChunkedDecoder::Step ChunkedDecoder::parse_control_bytes() {
    while (begin_ < end_) {
        if (state_ == State::Data || state_ == State::Done || state_ == State::Failed) break;
        advance(std::to_integer<std::uint8_t>(buffer_[begin_++]));
    }
    switch (state_) {
        case State::Data:
            return Step::HaveData;
        case State::Done:
        case State::Failed:
            return Step::Stop;
        default:
            return Step::NeedInput;
    }
}

ReadResult ChunkedDecoder::end_of_input(const ReadResult& result) {
    switch (state_) {
        case State::SizeStart:
        case State::SizeSign:
        case State::SizeDigits:
        case State::SizeAfterDigits:
        case State::Extension:
        case State::SizeInvalid:
            // A failing read inside a size line is the connection's failure, not ours.
            if (!result) return result;
            return fail();
        case State::LastCr:
        case State::LastLf:
            if (result || ends_the_last_chunk(result.error())) {
                state_ = State::Done;
                return 0;
            }
            return fail();
        default:
            return fail();
    }
}

std::size_t ChunkedDecoder::decode_in_place(std::span<std::byte> bytes) {
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (state_ == State::Data) {
            if (remaining_ == 0) {
                state_ = State::DataCr;
                continue;
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - at));
            if (kept != at) std::memmove(bytes.data() + kept, bytes.data() + at, n);
            kept += n;
            at += n;
            remaining_ -= n;
            continue;
        }
        // Bytes after the end of the body, or after a break of its coding,
        // are no body bytes.
        if (state_ == State::Done || state_ == State::Failed) break;
        advance(std::to_integer<std::uint8_t>(bytes[at++]));
    }
    return kept;
}

ReadResult ChunkedDecoder::read(std::span<std::byte> out) {
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (state_ == State::Data) {
            if (remaining_ == 0) {
                state_ = State::DataCr;
                continue;
            }
            if (begin_ < end_) {
                const std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>({out.size() - produced, remaining_, end_ - begin_}));
                std::memcpy(out.data() + produced, buffer_.get() + begin_, n);
                begin_ += n;
                remaining_ -= n;
                produced += n;
                continue;
            }
        } else {
            const Step step = parse_control_bytes();
            if (step == Step::HaveData) continue;
            if (step == Step::Stop) break;
        }
        if (produced > 0) break;
        // Everything buffered is used. A caller with room gets the bytes from
        // below straight into its buffer: the chunk data is moved together
        // there over the control bytes between the chunks, so a body is read
        // in as few and as large reads as the connection allows and is never
        // copied through a buffer of ours. After the chunk of size 0 only its
        // carriage return and line feed are read, so nothing beyond the body
        // is taken from below.
        const bool last_line = state_ == State::LastCr || state_ == State::LastLf;
        if (!last_line && out.size() >= kReadBufferSize) {
            auto n = upstream_->read(out);
            if (!n || *n == 0) {
                // A read that fails inside chunk data keeps its own error; a
                // body cut short inside a chunk is not a whole body.
                if (state_ != State::Data) return end_of_input(n);
                if (!n) return n;
                return fail();
            }
            produced = decode_in_place(out.first(*n));
            continue;
        }
        const std::size_t at_most = state_ == State::LastCr   ? 2
                                    : state_ == State::LastLf ? 1
                                                              : kReadBufferSize;
        auto n = fill_buffer(at_most);
        if (!n || *n == 0) {
            if (state_ == State::Data) {
                if (!n) return n;
                return fail();
            }
            return end_of_input(n);
        }
    }
    if (produced == 0 && state_ == State::Failed) return fail();
    return produced;
}

}  // namespace http
