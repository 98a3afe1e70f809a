// International domain names in URL hosts against the WHATWG test data (toascii.json and
// IdnaTestV2.json in tests/data/wpt-url/), plus Punycode and NFC on their own.
#include "http_client/url/idna.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "http_client/url/nfc.h"
#include "http_client/url/punycode.h"
#include "http_client/url/url.h"
#include "tests/support/exact_copy.h"
#include "tests/support/json.h"

namespace {

using testing_support::ExactCopy;
using testing_support::JsonValue;

// Each case of a file puts its input into "https://<input>/x" and expects the host it gives
// (the "output") or a failure (output null). The empty input would make "https:///x", whose
// host is "x", so that one case is put to the UTS #46 step directly.
void check_hosts(const char* file) {
    auto data = testing_support::read_json_file(std::string(MEVO_TEST_DATA "/wpt-url/") + file);
    ASSERT_TRUE(data) << data.error();
    for (const JsonValue& c : data->array) {
        if (!c.is_object()) continue;  // the file's comments
        const std::string input = c.string_or("input");
        const JsonValue* output = c.find("output");
        ASSERT_NE(output, nullptr);
        SCOPED_TRACE("input <" + input + "> " + c.string_or("comment"));
        if (input.empty()) {
            auto ascii = http::idna_to_ascii(ExactCopy(input).view());
            if (output->is_null()) {
                EXPECT_FALSE(ascii.has_value());
            } else {
                EXPECT_EQ(ascii.value_or("<failure>"), output->string);
            }
            continue;
        }
        const ExactCopy text("https://" + input + "/x");
        auto url = http::Url::parse(text.view());
        if (output->is_null()) {
            EXPECT_FALSE(url.has_value()) << url->href();
        } else if (!url) {
            ADD_FAILURE() << url.error().reason;
        } else {
            EXPECT_EQ(url->host(), output->string);
            EXPECT_EQ(url->path(), "/x");
        }
    }
}

TEST(IdnaConformance, EveryCaseOfToAscii) { check_hosts("toascii.json"); }

TEST(IdnaConformance, EveryCaseOfIdnaTestV2) { check_hosts("IdnaTestV2.json"); }

TEST(IdnaToAscii, ReportsTheRuleThatFails) {
    const std::pair<const char*, http::IdnaError> cases[] = {
        {"a\xEF\xBF\xBD"
         "b",
         http::IdnaError::Disallowed},                     // U+FFFD
        {"a\xFF", http::IdnaError::Disallowed},            // malformed UTF-8
        {"xn--a.\xC3\x9F", http::IdnaError::Disallowed},   // "xn--a" decodes to U+0080
        {"xn--a9.\xC3\x9F", http::IdnaError::Punycode},    // a number without its end
        {"xn--abc-.\xC3\x9F", http::IdnaError::Punycode},  // decodes to ASCII only
        {"\xCC\x81x", http::IdnaError::BadLabel},          // leading combining mark
        {"a\xE2\x80\x8D", http::IdnaError::Joiner},        // ZWJ without virama
        {"\xD8\xA7"
         "1a",
         http::IdnaError::Bidi},  // RTL label with L inside
    };
    for (const auto& [input, error] : cases) {
        SCOPED_TRACE(input);
        auto ascii = http::idna_to_ascii(ExactCopy(input).view());
        ASSERT_FALSE(ascii.has_value()) << *ascii;
        EXPECT_EQ(ascii.error(), error);
    }
}

// ---- Punycode ----

TEST(Punycode, SamplesEncodeAndDecode) {
    const std::pair<std::u32string, std::string> cases[] = {
        // RFC 3492, 7.1 (B), (L), (Q), (R)
        {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        {U"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
        {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
        {U"\u00DF", "zca"},
        {U"abc", "abc-"},
        {U"", ""},
    };
    for (const auto& [unicode, ascii] : cases) {
        SCOPED_TRACE(ascii);
        auto encoded = http::punycode_encode(unicode);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(*encoded, ascii);
        auto decoded = http::punycode_decode(ExactCopy(ascii).view());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, unicode);
    }
}

TEST(Punycode, DecodingRejectsWhatNoEncoderWrites) {
    const std::pair<const char*, http::PunycodeError> cases[] = {
        {"a=b", http::PunycodeError::BadInput},          // not a digit
        {"a9", http::PunycodeError::BadInput},           // number without its last digit
        {"\xC3\xA4-a", http::PunycodeError::BadInput},   // non-ASCII basic code point
        {"99999999999", http::PunycodeError::Overflow},  // runs past 32 bits
        {"ib9b", http::PunycodeError::BadCodePoint},     // U+D800, a surrogate
        {"en32g", http::PunycodeError::BadCodePoint},    // U+110000
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto decoded = http::punycode_decode(ExactCopy(text).view());
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), error);
    }
}

// ---- NFC ----

TEST(Nfc, ComposesReordersAndLeavesExclusionsApart) {
    const std::pair<std::u32string, std::u32string> cases[] = {
        {U"A\u030A", U"\u00C5"},               // composes
        {U"\u212B", U"\u00C5"},                // singleton decomposition
        {U"a\u0302\u0323", U"\u1EAD"},         // reordered by class, then composed twice
        {U"a\u0305\u0301", U"a\u0305\u0301"},  // blocked by a mark of the same class
        {U"\u0958", U"\u0915\u093C"},          // excluded from composition
        {U"\u1100\u1161\u11A8", U"\uAC01"},    // Hangul L V T
        {U"\uAC00\u11A8", U"\uAC01"},          // Hangul LV T
        {U"\u0301a", U"\u0301a"},              // a leading mark has nothing to join
    };
    for (const auto& [input, nfc] : cases) {
        EXPECT_EQ(http::to_nfc(input), nfc);
    }
}

}  // namespace
