// The chunked decoder over in-memory bodies: size lines, chunk framing, the end
// of the body, and which failures below it come through unchanged.
#include "http_client/body/chunked_decoder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/decode_harness.h"
#include "tests/support/memory_reader.h"

namespace {

using http::ChunkedDecoder;
using platform::IoError;
using namespace testing_support;  // the decoder harness and its in-memory source

// The decoder's own failure text, expected whenever the chunk framing is wrong rather than the
// source failing.
const std::string kDecodeError(http::kChunkedDecodeErrorText);

// Runs one body through the shared harness with the given split; when errno_at_end is set, the
// in-memory source reports that OS error after its last byte instead of a clean end, so cases can
// tell a reset from an end of input.
ReadOutcome decode(std::string_view body, const Split& split,
                   std::optional<int> errno_at_end = std::nullopt) {
    std::optional<IoError> error_at_end;
    if (errno_at_end) error_at_end = IoError::os(*errno_at_end);
    // The harness calls this factory for each run, handing over the source it built, so every
    // split gets a fresh decoder that owns its source.
    auto make = [](std::unique_ptr<http::Reader> source) {
        return std::make_unique<ChunkedDecoder>(std::move(source));
    };
    return decode_with(make, body, split, error_at_end);
}

// Only the size line varies; the rest is a ten-byte chunk, the last chunk and the final CR LF, so
// whether the body decodes depends on that line alone.
std::string with_ten_byte_chunk(std::string_view size_line) {
    return std::string(size_line) + "\r\n0123456789\r\n0\r\n\r\n";
}

// Each line must read as hex ten: either case, leading zeros, spaces and tabs around the number, a
// leading plus, and an extension after ';' holding any bytes are all accepted. Every split is
// tried, so the result cannot depend on where reads break the line.
TEST(ChunkedSizeLine, EachWayOfWritingTenGivesATenByteChunk) {
    const std::string_view lines[] = {
        "A",          "a",
        "0a",         " a ",
        "+a",         "a;name=value",
        "\ta\t",      "a ;x",
        "a;\x01\xff", "0000000000000000000000000a",
    };
    for (auto line : lines) {
        for (const auto& split : kSplits) {
            auto outcome = decode(with_ten_byte_chunk(line), split);
            EXPECT_EQ(outcome.bytes, "0123456789") << '"' << line << "\" " << split.name;
            EXPECT_EQ(outcome.error_text(), "") << '"' << line << "\" " << split.name;
        }
    }
}

// Each of these must fail with nothing delivered. The two seventeen-digit sizes exceed 64 bits and
// are rejected, while twenty-six digits with leading zeros pass above, so it is the value that
// counts, not the length of the line.
TEST(ChunkedSizeLine, AnythingButAHexNumberFails) {
    const std::string_view lines[] = {
        "",
        "-a",
        "g",
        "a b",
        "+",
        "+ a",
        "++a",
        "0x0a",
        ";ext",
        "\xff",
        "a\xff",
        "a\rX",
        "a;ext\rX",
        "10000000000000000",
        "1000000000000000a",
        "a\v",
        "\fa",
        // A bare line feed does not end the line: it fails at the next carriage return.
        "a\n",
        "a\n0123456789",
    };
    for (auto line : lines) {
        for (const auto& split : kSplits) {
            auto outcome = decode(with_ten_byte_chunk(line), split);
            EXPECT_EQ(outcome.bytes, "") << '"' << line << "\" " << split.name;
            EXPECT_EQ(outcome.error_text(), kDecodeError) << '"' << line << "\" " << split.name;
        }
    }
}

// A 100000-space prefix and a 300000-byte extension must not hit any length limit: the decoder
// still finds the size 3 and delivers "abc" for every split.
TEST(ChunkedSizeLine, ALineOfAnyLengthIsStreamed) {
    const std::string body =
        std::string(100000, ' ') + "3;" + std::string(300000, 'x') + "\r\nabc\r\n0\r\n\r\n";
    for (const auto& split : kSplits) {
        auto outcome = decode(body, split);
        EXPECT_EQ(outcome.bytes, "abc") << split.name;
        EXPECT_EQ(outcome.error_text(), "") << split.name;
    }
}

// How a body case must end; EndsAsEachCaseSays derives the expected error text from it.
enum class Ends {
    Whole,        // the body is complete
    DecodeError,  // "Error while decoding chunks"
    ReadError,    // the source's own failure, unchanged
};

struct BodyCase {
    const char* name;
    std::string_view input;
    std::optional<int> errno_at_end;  // the source fails with it instead of ending
    // The bytes the decoder must hand out before it stops, whether or not it then fails.
    std::string_view delivered;
    Ends ends;
};

// After the last size line, a clean end, a reset or an abort counts as a whole body, but a timeout
// there is a decode error. Inside chunk data or a size line the source's failure passes through,
// yet where the framing needs a CR or LF next, any end or failure becomes a decode error. A size
// over 64 bits fails before the reset is reached.
const BodyCase kBodyCases[] = {
    {"last chunk only", "0\r\n\r\n", {}, "", Ends::Whole},
    {"several chunks", "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", {}, "abcdefg", Ends::Whole},
    {"extensions everywhere", "3;a=b;c\r\nabc\r\n0;last\r\n\r\n", {}, "abc", Ends::Whole},
    {"data holding CR LF", "4\r\n\r\n\r\n\r\n0\r\n\r\n", {}, "\r\n\r\n", Ends::Whole},
    {"end right after the last size line", "3\r\nabc\r\n0\r\n", {}, "abc", Ends::Whole},
    {"end after the last carriage return", "0\r\n\r", {}, "", Ends::Whole},
    {"reset after the last size line", "0\r\n", ECONNRESET, "", Ends::Whole},
    {"abort after the last size line", "0\r\n", ECONNABORTED, "", Ends::Whole},
    {"reset after the last carriage return", "0\r\n\r", ECONNRESET, "", Ends::Whole},
    {"nothing read after the body", "0\r\n\r\n", ETIMEDOUT, "", Ends::Whole},
    {"other failure after the last size line", "0\r\n", ETIMEDOUT, "", Ends::DecodeError},
    {"trailer field", "0\r\nExpires: never\r\n\r\n", {}, "", Ends::DecodeError},
    {"bare line feed after the last chunk", "0\r\n\n", {}, "", Ends::DecodeError},
    {"last carriage return without line feed", "0\r\n\rX", {}, "", Ends::DecodeError},
    {"data not followed by CR LF", "3\r\nabcX\r\n0\r\n\r\n", {}, "abc", Ends::DecodeError},
    {"data followed by a bare line feed", "3\r\nabc\n0\r\n\r\n", {}, "abc", Ends::DecodeError},
    {"end where the data's CR belongs", "3\r\nabc", {}, "abc", Ends::DecodeError},
    {"end after the data's CR", "3\r\nabc\r", {}, "abc", Ends::DecodeError},
    {"reset where the data's CR belongs", "3\r\nabc", ECONNRESET, "abc", Ends::DecodeError},
    {"reset after the data's CR", "3\r\nabc\r", ECONNRESET, "abc", Ends::DecodeError},
    {"end before the last chunk", "3\r\nabc\r\n", {}, "abc", Ends::DecodeError},
    {"end inside chunk data", "5\r\nabc", {}, "abc", Ends::DecodeError},
    {"reset inside chunk data", "5\r\nabc", ECONNRESET, "abc", Ends::ReadError},
    {"largest size", "ffffffffffffffff\r\nabc", ECONNRESET, "abc", Ends::ReadError},
    {"size beyond 64 bits", "10000000000000000\r\nabc", ECONNRESET, "", Ends::DecodeError},
    {"empty body", "", {}, "", Ends::DecodeError},
    {"end inside a size line", "3", {}, "", Ends::DecodeError},
    {"end inside an extension", "3;x", {}, "", Ends::DecodeError},
    {"end after a size line's CR", "3\r", {}, "", Ends::DecodeError},
    {"reset inside a size line", "3", ECONNRESET, "", Ends::ReadError},
    {"reset inside an extension", "3;x=y", ECONNRESET, "", Ends::ReadError},
    {"reset inside a line that is no size", "g", ECONNRESET, "", Ends::ReadError},
    {"reset after a size line's CR", "3\r", ECONNRESET, "", Ends::DecodeError},
    {"reset inside the second size line", "3\r\nabc\r\n4", ECONNRESET, "abc", Ends::ReadError},
};

// Whole expects an empty text, DecodeError the decoder's text, and ReadError the OS text of the
// case's errno, which every ReadError row sets.
TEST(ChunkedBody, EndsAsEachCaseSays) {
    for (const auto& c : kBodyCases) {
        std::string expected_error;
        if (c.ends == Ends::DecodeError) expected_error = kDecodeError;
        if (c.ends == Ends::ReadError) expected_error = platform::os_error_text(*c.errno_at_end);
        for (const auto& split : kSplits) {
            auto outcome = decode(c.input, split, c.errno_at_end);
            EXPECT_EQ(outcome.bytes, c.delivered) << c.name << ", " << split.name;
            EXPECT_EQ(outcome.error_text(), expected_error) << c.name << ", " << split.name;
        }
    }
}

// The payload is 100000 bytes of i * 31 mod 251; since 251 is prime, every value from 0 to 250
// appears. Chunk sizes cycle through values on both sides of 16 and 8192.
TEST(ChunkedBody, ChunksOfEverySizeJoinUp) {
    std::string payload;
    for (std::size_t i = 0; payload.size() < 100000; ++i)
        payload += static_cast<char>(i * 31 % 251);
    const std::size_t sizes[] = {1, 2, 15, 16, 8191, 8192, 8193, 30000};
    std::string body;
    std::size_t at = 0;
    for (std::size_t i = 0; at < payload.size(); ++i) {
        // The final chunk is cut to what remains, so the sizes add up to exactly 100000.
        const std::size_t n = std::min(sizes[i % std::size(sizes)], payload.size() - at);
        char hex[32];
        // Even chunks get a lowercase hex size and odd ones uppercase; for example, 8191 is
        // written as 1fff or 1FFF.
        std::snprintf(hex, sizeof hex, i % 2 == 0 ? "%zx" : "%zX", n);
        body += std::string(hex) + "\r\n" + payload.substr(at, n) + "\r\n";
        at += n;
    }
    body += "0\r\n\r\n";
    for (const auto& split : kSplits) {
        auto outcome = decode(body, split);
        // With EXPECT_TRUE, a failure prints only the split name instead of both 100000-byte
        // strings.
        EXPECT_TRUE(outcome.bytes == payload) << split.name;
        EXPECT_EQ(outcome.error_text(), "") << split.name;
    }
}

// Read byte by byte, or with the source's first piece ending where the last
// CR LF begins, the source gives up no byte after the body.
TEST(ChunkedBody, NothingPastTheLastLineFeedIsRead) {
    const std::string_view body = "3\r\nabc\r\n0\r\n\r\n";
    // Each pair is a source piece size and a read size. The body is 13 bytes, so body.size() - 2
    // is 11, which ends the source's first piece right after "0\r\n", just before the final CR LF.
    const std::pair<std::size_t, std::size_t> steps[] = {
        {1, 1}, {1, 65536}, {body.size() - 2, 1}, {body.size() - 2, 65536}};
    for (auto [source_step, read_step] : steps) {
        // A following response's status line comes after the body, so consumed() shows whether the
        // decoder read past the body's final LF.
        auto source =
            std::make_unique<MemoryReader>(std::string(body) + "HTTP/1.1 200 OK\r\n", source_step);
        // Taken before the move so the test can still query the source that the decoder now owns.
        auto* source_view = source.get();
        ChunkedDecoder decoder(std::move(source));
        auto outcome = read_outcome(decoder, read_step);
        EXPECT_EQ(outcome.bytes, "abc");
        EXPECT_EQ(source_view->consumed(), body.size()) << source_step << ", " << read_step;
        std::byte more[8];
        // Once the body has ended, a further read returns 0 and still leaves the source untouched.
        EXPECT_EQ(decoder.read(more), 0u);
        EXPECT_EQ(source_view->consumed(), body.size()) << source_step << ", " << read_step;
    }
}

// After the size line fails, each later read returns the same InvalidData error rather than 0 or
// new data.
TEST(ChunkedBody, AFailureIsReportedAgainByLaterReads) {
    ChunkedDecoder decoder(std::make_unique<MemoryReader>("g\r\n"));
    std::byte out[8];
    for (int i = 0; i < 2; ++i) {
        auto n = decoder.read(out);
        ASSERT_FALSE(n);
        EXPECT_EQ(platform::render(n.error()), kDecodeError);
        EXPECT_EQ(n.error().kind(), platform::IoErrorKind::InvalidData);
    }
}

}  // namespace
