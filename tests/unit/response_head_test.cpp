// The response head parser through the real connection buffer, every case fed
// whole and one byte per read.
#include "http_client/wire/response_head.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/memory_stream.h"

namespace {

using http::Connection;
using platform::IoError;
using testing_support::MemoryStream;

// The status, or the rendered error text, of reading a head from `input`.
std::string outcome(std::string_view input, std::size_t step,
                    std::optional<IoError> error_at_end = std::nullopt) {
    // step is the most bytes one read returns (SIZE_MAX for all at once); error_at_end, when set,
    // is what the stream reports once its input is used up, in place of end of file.
    Connection connection(std::make_unique<MemoryStream>(input, step, error_at_end));
    auto head = http::read_response_head(connection);
    if (!head) return http::render(head.error());
    return std::to_string(head->status);
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

class HeadCases : public testing::TestWithParam<Case> {};

// Both steps must give the same result, so the parser cannot depend on where reads split the
// input.
TEST_P(HeadCases, WholeAndByteByByte) {
    for (std::size_t step : {SIZE_MAX, std::size_t{1}}) {
        EXPECT_EQ(outcome(GetParam().input, step), GetParam().expected) << "step " << step;
    }
}

// The error expected when input stops before a line's newline; prefix is the partial line as that
// error prints it.
std::string bytes_text(std::string_view prefix) {
    return "Network Error: Header field didn't end with \\n: " + std::string(prefix);
}

// The rows pin the status line rules: a version of exactly eight characters starting with
// uppercase "HTTP/", its seventh character unchecked; exactly one space before a three-character
// code; "+" accepted in the code but "-" not; a 100 interim head returned as the response; bare LF
// ending lines. End of input right after the status line is Unexpected EOF, while end inside a
// line reports that line's bytes.
INSTANTIATE_TEST_SUITE_P(
    StatusLine, HeadCases,
    testing::Values(
        Case{"plain", "HTTP/1.1 200 OK\r\n\r\n", "200"},
        Case{"no_reason", "HTTP/1.1 200\r\n\r\n", "200"},
        Case{"bare_lf", "HTTP/1.1 204 No Content\nA: b\n\n", "204"},
        Case{"reason_with_spaces", "HTTP/1.0 404 Not  Found here\r\n\r\n", "404"},
        Case{"plus_two_digits", "HTTP/1.1 +20 OK\r\n\r\n", "20"},
        Case{"zero_and_max", "HTTP/1.1 000 X\r\n\r\n", "0"},
        Case{"nine_nine_nine", "HTTP/1.1 999 X\r\n\r\n", "999"},
        Case{"seventh_char_free", "HTTP/1x1 200 OK\r\n\r\n", "200"},
        Case{"interim_is_the_response", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
             "100"},
        Case{"two_spaces", "HTTP/1.1  200 OK\r\n\r\n", "Bad Status: Status code was wrong length"},
        Case{"lower_case_version", "http/1.1 200 OK\r\n\r\n",
             "Bad Status: HTTP version did not start with HTTP/"},
        Case{"long_version", "HTTP/1.10 200 OK\r\n\r\n",
             "Bad Status: HTTP version was wrong length"},
        Case{"version_letters", "HTTP/a.1 200 OK\r\n\r\n",
             "Bad Status: HTTP version did not match format"},
        Case{"letter_in_status", "HTTP/1.1 2x0 OK\r\n\r\n",
             "Bad Status: Status code was not a number (2x0)"},
        Case{"minus_status", "HTTP/1.1 -20 OK\r\n\r\n",
             "Bad Status: Status code was not a number (-20)"},
        Case{"one_token", "HTTP/1.1\r\n\r\n", "Bad Status: Wrong number of tokens in status line"},
        Case{"empty_line_first", "\r\nHTTP/1.1 200 OK\r\n\r\n",
             "Bad Status: Wrong number of tokens in status line"},
        Case{"not_ascii", "HTTP/1.1 200 \xC3\xA9t\xC3\xA9\r\n\r\n",
             "Bad Status: Status line not ASCII"},
        Case{"nothing", "", "Network Error: Unexpected EOF"},
        Case{"ends_after_status_line", "HTTP/1.1 200 OK\r\n", "Network Error: Unexpected EOF"},
        Case{"ends_inside_status_line", "HTTP/1.1 20",
             bytes_text("[72, 84, 84, 80, 47, 49, 46, 49, 32, 50, 48]")},
        Case{"ends_inside_field", "HTTP/1.1 200 OK\r\nA: b\r", bytes_text("[65, 58, 32, 98, 13]")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An I/O error while reading gets two Network Error prefixes and names the part being read: the
// status line for "HTTP/1", a header once the status line is complete.
TEST(HeadReadFailure, WrapsANetworkErrorNamingTheLine) {
    auto reset = IoError::os(ECONNRESET);
    for (std::size_t step : {SIZE_MAX, std::size_t{1}}) {
        EXPECT_EQ(outcome("HTTP/1", step, reset),
                  "Network Error: Network Error: Error encountered in the status line: "
                  "Connection reset by peer (os error 104)");
        EXPECT_EQ(outcome("HTTP/1.1 200 OK\r\nA: b\r\n", step, reset),
                  "Network Error: Network Error: Error encountered in a header: "
                  "Connection reset by peer (os error 104)");
    }
}

// Worked sizes: fits is 8 bytes of "X-Long: ", 102390 a's and CRLF, 102400 in all, so the limit
// counts the line with its line ending; too_long is one a longer, 102401.
TEST(HeadLimits, LineOf102400BytesPassesOneMoreFails) {
    std::string prefix = "X-Long: ";
    std::string fits =
        prefix + std::string(http::kMaxHeadLineBytes - prefix.size() - 2, 'a') + "\r\n";
    ASSERT_EQ(fits.size(), 102400u);
    std::string too_long = prefix + std::string(fits.size() - prefix.size() - 1, 'a') + "\r\n";
    for (std::size_t step : {SIZE_MAX, std::size_t{1}}) {
        EXPECT_EQ(outcome("HTTP/1.1 200 OK\r\n" + fits + "\r\n", step), "200");
        EXPECT_EQ(outcome("HTTP/1.1 200 OK\r\n" + too_long + "\r\n", step),
                  "Network Error: header field longer than 102400 bytes");
    }
    // The status line has the same limit, and nothing past it is read.
    EXPECT_EQ(outcome(std::string(200000, 'H'), SIZE_MAX),
              "Network Error: header field longer than 102400 bytes");
}

// A hundred valid fields pass even after two lines whose names are not tokens, so skipped lines
// are not counted; a 101st valid field fails.
TEST(HeadLimits, HundredFieldsPassSkippedLinesDoNotCount) {
    std::string fields;
    for (int i = 0; i < 100; ++i) fields += "F" + std::to_string(i) + ": v\r\n";
    std::string skipped = "bad name: x\r\n(x): y\r\n";
    for (std::size_t step : {SIZE_MAX, std::size_t{1}}) {
        EXPECT_EQ(outcome("HTTP/1.1 200 OK\r\n" + skipped + fields + "\r\n", step), "200");
        EXPECT_EQ(outcome("HTTP/1.1 200 OK\r\n" + fields + "One: more\r\n\r\n", step),
                  "Bad Header: more than 100 header fields in response");
    }
}

// What the look-up of `name` gives in a head with the given field lines.
std::optional<std::string> looked_up(std::string_view fields, std::string_view name) {
    // Only the blank line that ends the head is added here, so each field line passed in must end
    // with its own CRLF.
    std::string input = "HTTP/1.1 200 OK\r\n" + std::string(fields) + "\r\n";
    Connection connection(std::make_unique<MemoryStream>(input));
    auto head = http::read_response_head(connection);
    EXPECT_TRUE(head.has_value());
    if (!head) return std::nullopt;
    // lookup's result converts to false when there is no usable value; otherwise its content is
    // copied into an owned string.
    auto value = head->lookup(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The rows show that the first field with the name decides even when its value is unusable, that
// names compare ignoring case, that spaces and tabs around the value go while inner ones stay,
// that only the first colon separates, and that a space before the colon leaves no field at all.
TEST(FieldLookup, FirstFieldOfTheNameDecidesIgnoringCase) {
    struct Row {
        std::string fields;
        std::optional<std::string> expected;
    } rows[] = {
        {"Content-Length: 5\r\n", "5"},
        {"CONTENT-LENGTH:5\r\ncontent-length: 7\r\n", "5"},
        {"content-length:  \t 5 \t \r\n", "5"},
        {"content-length : 5\r\n", std::nullopt},                   // space before ":": no field
        {"content-length\r\ncontent-length: 5\r\n", std::nullopt},  // name only, no value
        {"content-length: caf\xC3\xA9\r\ncontent-length: 5\r\n", std::nullopt},  // unusable value
        {"x-a: 1\r\ncontent-length: a\tb\r\n", "a\tb"},
        {"content-length:\r\n", ""},
        {"content-length: 1: 2\r\n", "1: 2"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(looked_up(row.fields, "content-length"), row.expected) << row.fields;
    }
}

// One byte per read tests buffering at its finest; after the interim 100 head is returned, the
// second head and the body must still come out of the connection, so the parser leaves every byte
// past its blank line there.
TEST(HeadParser, LeavesTheBodyInTheConnection) {
    Connection connection(std::make_unique<MemoryStream>(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nbody", 1));
    ASSERT_TRUE(http::read_response_head(connection).has_value());
    std::string rest;
    std::array<std::byte, 64> buffer;
    // read's result converts to false on failure and gives 0 at end of input; either ends the
    // loop.
    while (auto n = connection.read(buffer)) {
        if (*n == 0) break;
        rest.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    EXPECT_EQ(rest, "HTTP/1.1 200 OK\r\n\r\nbody");
}

}  // namespace
