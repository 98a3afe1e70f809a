// The chunked transfer coding of a response body, decoded as it streams by: it
// delivers only chunk data and keeps no more than a fixed read buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "http_client/body/reader.h"

namespace http {

// The one text of every way a chunked body can break its coding.
inline constexpr std::string_view kChunkedDecodeErrorText = "Error while decoding chunks";

// Delivers the chunk data of the body below it. A read that fails inside a size
// line or inside chunk data fails with its own error; every other break of the
// coding gives kChunkedDecodeErrorText, and so does a body that ends anywhere
// but right after the chunk of size 0, inside chunk data too: a body cut short
// there is no whole body.
class ChunkedDecoder final : public Reader {
  public:
    // How much the decoder's own buffer takes from below at once, for size
    // lines and for reads smaller than this; a read of at least this much
    // takes the bytes from below straight into the caller's buffer.
    static constexpr std::size_t kReadBufferSize = 8192;

    explicit ChunkedDecoder(std::unique_ptr<Reader> upstream);

    ReadResult read(std::span<std::byte> out) override;

  private:
    enum class State {
        SizeStart,        // before a size: blanks, an optional "+", or its first digit
        SizeSign,         // after the "+": a hex digit must come next
        SizeDigits,       // inside the hex digits of the size
        SizeAfterDigits,  // blanks after the digits, before ";" or the carriage return
        Extension,        // after ";": every byte up to the carriage return is ignored
        SizeInvalid,      // the line is no size any more; it fails at its carriage return
        SizeLf,           // the size line's carriage return was read; a line feed must follow
        Data,             // inside chunk data; `remaining_` bytes of it are still to come
        DataCr,           // the chunk's data is complete; its carriage return must follow
        DataLf,           // after that carriage return; a line feed must follow
        LastCr,           // the chunk of size 0 was read; a carriage return or the end must follow
        LastLf,           // after the last carriage return; a line feed or the end must follow
        Done,             // the body is complete; nothing more is read from below
        Failed,           // the coding was broken; every read reports it again
    };

    // What became of the control bytes in the read buffer.
    enum class Step {
        NeedInput,  // the buffer ran out before any chunk data could be delivered
        HaveData,   // chunk data is next (or the chunk is in the buffer already)
        Stop,       // the body ended or failed
    };

    Step parse_control_bytes();
    // Decodes bytes read straight into the caller's buffer, in place: the
    // chunk data among them is moved to the front, over the control bytes.
    // Returns how many bytes of chunk data there were.
    std::size_t decode_in_place(std::span<std::byte> bytes);
    void advance(std::uint8_t byte);
    // A read from below into the emptied read buffer.
    ReadResult fill_buffer(std::size_t at_most);
    // How the end of the stream, or a read failure, ends the current state.
    ReadResult end_of_input(const ReadResult& result);
    ReadResult fail();

    std::unique_ptr<Reader> upstream_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t begin_ = 0;  // first unread byte in `buffer_`
    std::size_t end_ = 0;    // one past the last byte read into `buffer_`
    State state_ = State::SizeStart;
    std::uint64_t size_ = 0;       // the size being read from the size line
    std::uint64_t remaining_ = 0;  // bytes of the current chunk not yet delivered
};

}  // namespace http
