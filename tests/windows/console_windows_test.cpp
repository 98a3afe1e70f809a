// Console text goes out 4,096 bytes of UTF-8 at a time, never cutting a
// character: the pieces, and that the system converts them to what it makes of
// the whole text.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/utf8_pieces.h"

namespace {

constexpr std::size_t kMax = 4096;

std::vector<std::size_t> piece_lengths(std::string_view text, std::size_t max) {
    std::vector<std::size_t> lengths;
    while (!text.empty()) {
        const std::size_t length = platform::utf8_piece_length(text, max);
        if (length == 0) break;
        lengths.push_back(length);
        text.remove_prefix(length);
    }
    return lengths;
}

std::wstring utf16_of(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring out(text.size(), L'\0');
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), size);
    out.resize(static_cast<std::size_t>(count));
    return out;
}

TEST(ConsolePieces, CutAtMostEveryFourKibibytesBetweenCodePoints) {
    auto ascii = [](std::size_t n) { return std::string(n, 'a'); };
    struct Row {
        std::string text;
        std::vector<std::size_t> lengths;
    } rows[] = {
        {"", {}},
        {ascii(4095), {4095}},
        {ascii(4096), {4096}},
        {ascii(4097), {4096, 1}},
        {ascii(9000), {4096, 4096, 808}},
        // Two bytes: ending at the cut, or straddling it.
        {ascii(4094) + "\xC3\xA9", {4096}},
        {ascii(4095) + "\xC3\xA9", {4095, 2}},
        // Three bytes, with one or two of them before the cut.
        {ascii(4093) + "\xE2\x82\xAC", {4096}},
        {ascii(4094) + "\xE2\x82\xAC" + "b", {4094, 4}},
        {ascii(4095) + "\xE2\x82\xAC", {4095, 3}},
        // Four bytes, with one, two or three of them before the cut.
        {ascii(4092) + "\xF0\x9F\x98\x80", {4096}},
        {ascii(4093) + "\xF0\x9F\x98\x80", {4093, 4}},
        {ascii(4094) + "\xF0\x9F\x98\x80", {4094, 4}},
        {ascii(4095) + "\xF0\x9F\x98\x80", {4095, 4}},
        // Ill-formed at the cut: a lone continuation byte or a lead byte that
        // nothing continues is a place to cut like any other (Wine converts a
        // whole text that ends in a lead byte and one more byte to a lone
        // U+FFFD, so more follows it here)...
        {ascii(4095) + "\x80" + "b", {4096, 1}},
        {ascii(4095) + "\xE2" + "bcd", {4096, 3}},
        {ascii(4095) + "\xFF" + "b", {4096, 1}},
        {ascii(4094) + std::string(10, '\x80'), {4096, 8}},
        // ...but the bytes after a lead byte, up to four in all, stay with it,
        // whether they make a code point, a truncated one, a surrogate, an
        // overlong form, a code past U+10FFFF, or stray bytes.
        {ascii(4094) + "\xF0\x9F\x98" + "b", {4094, 4}},
        {ascii(4095) + "\xE2\x82" + "b", {4095, 3}},
        {ascii(4095) + "\xED\xA0\x80", {4095, 3}},
        {ascii(4095) + "\xF0\x80\x80\x80", {4095, 4}},
        {ascii(4095) + "\xF4\x90\x80\x80", {4095, 4}},
        {ascii(4093) + "\xF0" + std::string(6, '\x80'), {4093, 7}},
        {ascii(4092) + "\xF0" + std::string(6, '\x80'), {4096, 3}},
    };
    for (const auto& row : rows) {
        const auto lengths = piece_lengths(row.text, kMax);
        EXPECT_EQ(lengths, row.lengths) << "text of " << row.text.size() << " bytes";
        // Converted piece by piece, the text is what it is converted whole.
        std::wstring pieces;
        std::string_view rest = row.text;
        for (std::size_t length : lengths) {
            pieces += utf16_of(rest.substr(0, length));
            rest.remove_prefix(length);
        }
        const std::wstring whole = utf16_of(row.text);
        EXPECT_TRUE(pieces == whole) << "text of " << row.text.size() << " bytes: " << pieces.size()
                                     << " units in pieces, " << whole.size() << " whole";
    }
}

TEST(ConsolePieces, WhenNoCutFitsThePieceRunsToTheNextCut) {
    EXPECT_EQ(piece_lengths("\xF0\x9F\x98\x80\xC3\xA9z", 1), (std::vector<std::size_t>{4, 2, 1}));
}

}  // namespace
