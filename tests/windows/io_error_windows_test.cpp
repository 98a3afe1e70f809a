// The system's words for an error code: FormatMessageW's text as UTF-8, its two
// fallbacks, and the real formatter for a Winsock code and an NT status code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "platform/io_error.h"
#include "platform/system_message.h"

namespace {

// Each row feeds formatted_message_text what FormatMessageW gave back and the error it reported,
// with 1234 as the code. Text comes back as UTF-8 with its line end kept; a nonzero error or an
// unpaired surrogate gives a fallback line instead.
TEST(FormattedMessage, TextAsUtf8OrAFallbackLine) {
    struct Row {
        std::u16string formatted;
        std::uint32_t error;
        std::string expected;
    } rows[] = {
        {u"No connection could be made.", 0, "No connection could be made."},
        {u"Access is denied.\r\n", 0, "Access is denied.\r\n"},
        {u"caf\u00E9 \u20AC \U0001F600", 0, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {u"", 317, "OS Error 1234 (FormatMessageW() returned error 317)"},
        {std::u16string(u"ab") + char16_t(0xD800) + u"c", 0,
         "OS Error 1234 (FormatMessageW() returned invalid UTF-16)"},
        {std::u16string(u"ab") + char16_t(0xDC00), 0,
         "OS Error 1234 (FormatMessageW() returned invalid UTF-16)"},
        {std::u16string(u"ab") + char16_t(0xDBFF), 0,
         "OS Error 1234 (FormatMessageW() returned invalid UTF-16)"},
    };
    // The three surrogate rows cover a high one before an ordinary unit, a low one with nothing
    // before it, and a high one at the very end.
    for (const auto& row : rows) {
        EXPECT_EQ(platform::formatted_message_text(1234, row.formatted, row.error), row.expected)
            << row.expected;
    }
}

TEST(SystemErrorMessage, AWinsockCodeHasTheSystemsWordsWithoutTheLineEnd) {
    const std::string text = platform::system_error_message(10061);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.starts_with("OS Error")) << text;
    // Unlike system_error_message, os_error_text appends the code in parentheses and must leave no
    // carriage return or line feed anywhere.
    const std::string quoted = platform::os_error_text(10061);
    EXPECT_TRUE(quoted.ends_with(" (os error 10061)")) << quoted;
    EXPECT_EQ(quoted.find_first_of("\r\n"), std::string::npos) << quoted;
}

TEST(SystemErrorMessage, AnNtStatusCodeHasNtdllsWords) {
    // 0xC0000005 | 0x10000000 is 0xD0000005, which as a signed int is -805306363, the number the
    // fallback line shows below.
    constexpr auto kAccessViolation = static_cast<int>(0xC0000005u | 0x10000000u);
    const std::string text = platform::system_error_message(kAccessViolation);
    // Wine's NTDLL has no message table: there the formatter's failure shows.
    HMODULE ntdll = ::GetModuleHandleW(L"NTDLL.DLL");
    // A Wine NTDLL exports wine_get_version, so finding that name marks the Wine case.
    if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        EXPECT_EQ(text, "OS Error -805306363 (FormatMessageW() returned error 317)");
        return;
    }
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.starts_with("OS Error")) << text;
}

}  // namespace
