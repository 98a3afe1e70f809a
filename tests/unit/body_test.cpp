// Body framing, the whole-body read with its limit, and the lossy UTF-8 step.
#include <gtest/gtest.h>

#include <cerrno>

#include "http_client/body/body_text.h"
#include "http_client/body/framing.h"
#include "tests/support/memory_reader.h"
#include "tests/support/memory_stream.h"

namespace {

using platform::IoError;
using testing_support::MemoryReader;
using testing_support::MemoryStream;

// Reads a whole response (head and body) and gives the body text or the
// rendered read error.
std::string body_of(std::string_view response, std::size_t step) {
    auto connection =
        std::make_unique<http::Connection>(std::make_unique<MemoryStream>(response, step));
    auto head = http::read_response_head(*connection);
    if (!head) return "head failed: " + http::render(head.error());
    auto text = http::read_text(http::make_body_reader(*head, std::move(connection)));
    if (!text) return "error: " + platform::render(text.error());
    return text->str();
}

TEST(Framing, DecidesByStatusThenContentLengthThenClose) {
    struct Row {
        std::string response;
        std::string expected;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", "abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabcdef", "abc"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nabc", ""},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc", ""},
        {"HTTP/1.1 304 Not Modified\r\n\r\nabc", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabcdef", "abcdef"},
        {"HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\nabcdef", "abcdef"},
        {"HTTP/1.1 200 OK\r\nContent-Length\r\n\r\nabcdef", "abcdef"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 4\r\n\r\nabcdef", "ab"},
        {"HTTP/1.1 200 OK\r\n\r\nuntil close", "until close"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd",
         "error: response body closed before all bytes were read"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nab",
         "error: response body closed before all bytes were read"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nab", "ab"},
    };
    for (const auto& row : rows) {
        for (std::size_t step : {SIZE_MAX, std::size_t{1}}) {
            EXPECT_EQ(body_of(row.response, step), row.expected)
                << row.response << " step " << step;
        }
    }
}

TEST(ContentLength, UnsignedDecimalWithOptionalPlus) {
    EXPECT_EQ(http::parse_content_length("0"), 0u);
    EXPECT_EQ(http::parse_content_length("+12"), 12u);
    EXPECT_EQ(http::parse_content_length("18446744073709551615"), UINT64_MAX);
    for (auto bad : {"", "+", "-1", "1a", " 1", "++1", "18446744073709551616"}) {
        EXPECT_FALSE(http::parse_content_length(bad).has_value()) << bad;
    }
}

TEST(WholeBody, LimitIsTenMebibytesAndOneMoreByteIsNeverExceeded) {
    std::string exact(http::kMaxBodyBytes, 'a');
    auto text = http::read_text(std::make_unique<MemoryReader>(exact));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->bytes().size(), http::kMaxBodyBytes);

    // The reader goes with the read, so it reports how far it got as it goes.
    struct CountingReader : MemoryReader {
        std::size_t* seen;
        CountingReader(std::string_view data, std::size_t* counter)
            : MemoryReader(data), seen(counter) {}
        http::ReadResult read(std::span<std::byte> out) override {
            auto n = MemoryReader::read(out);
            *seen = consumed();
            return n;
        }
    };
    std::size_t consumed = 0;
    std::string longer(http::kMaxBodyBytes + 100, 'a');
    auto over = http::read_text(std::make_unique<CountingReader>(longer, &consumed));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(platform::render(over.error()), "response too big to read whole");
    EXPECT_EQ(consumed, http::kMaxBodyBytes + 1);
}

TEST(WholeBody, ReadErrorPassesThroughUnchanged) {
    auto text =
        http::read_text(std::make_unique<MemoryReader>("partial", 2, IoError::os(ECONNRESET)));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(platform::render(text.error()), "Connection reset by peer (os error 104)");
}

TEST(WholeBody, IllFormedUtf8BecomesReplacementByMaximalSubparts) {
    const std::string r = "\xEF\xBF\xBD";
    struct Row {
        std::string bytes;
        std::string text;
    } rows[] = {
        {"A\xFF"
         "B",
         "A" + r + "B"},
        {"\xE2\x82"
         "A",
         r + "A"},
        {"\xC0\x80", r + r},
        {"\xED\xA0\x80", r + r + r},          // a surrogate is no scalar value
        {"\xF0\x9F\x98", r},                  // a truncated four-byte sequence
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& row : rows) {
        for (std::size_t step : {SIZE_MAX, std::size_t{1}}) {
            auto text = http::read_text(std::make_unique<MemoryReader>(row.bytes, step));
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(text->str(), row.text) << testing::PrintToString(row.bytes);
        }
    }
}

// A marker is looked for in the bytes; it must be found exactly when it stands
// in the text. Markers beside, around and cut by every kind of ill-formed
// sequence, and non-ASCII needles, which are looked for in the text itself.
TEST(WholeBody, MarkerInTheBytesIsMarkerInTheText) {
    const std::string marker = "quorl_bucket";
    const std::string ill_formed[] = {
        "\x80",              // a lone continuation byte
        "\xBF\xBF",          // continuation bytes in a row
        "\xC0\x80",          // an overlong two-byte form
        "\xC1",              // a lead byte that is never valid
        "\xE0\x80\x80",      // an overlong three-byte form
        "\xED\xA0\x80",      // a surrogate
        "\xE2\x82",          // a truncated three-byte sequence
        "\xF0\x9F\x98",      // a truncated four-byte sequence
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5",              // a lead byte beyond any plane
        "\xFF",
        "\xC3\xA9",  // well-formed, for comparison
    };
    for (const std::string& bad : ill_formed) {
        const std::string bodies[] = {
            bad + marker,
            marker + bad,
            bad + marker + bad,
            marker.substr(0, 5) + bad + marker.substr(5),  // the marker cut in two
            "x" + bad + "q" + bad + marker + "\xE2\x82\xAC",
        };
        for (const std::string& body : bodies) {
            auto text = http::read_text(std::make_unique<MemoryReader>(body));
            ASSERT_TRUE(text.has_value());
            const std::string lossy = text->str();
            for (const std::string& needle :
                 {marker, std::string("quorl"), std::string("\xEF\xBF\xBD") + "q",
                  std::string("\xC3\xA9"), bad}) {
                EXPECT_EQ(text->contains(needle), lossy.find(needle) != std::string::npos)
                    << testing::PrintToString(body) << " / " << testing::PrintToString(needle);
            }
        }
    }
}

}  // namespace
