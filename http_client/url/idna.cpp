// UTS #46 processing (map, normalise, split, convert and check each label) and ToASCII, on
// tables generated from Unicode data by scripts/gen-idna-tables.py.
#include "http_client/url/idna.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "http_client/text/utf8.h"
#include "http_client/url/nfc.h"
#include "http_client/url/punycode.h"

namespace http {
namespace {

// One row of the mapping table: packed holds the status in bits 0-1, a delta flag in bit 2, a
// length in bits 3-7, and a signed delta or an offset into kIdnaMappingData from bit 8 up.
struct IdnaRange {
    std::uint32_t first;
    std::uint32_t packed;
};

#include "http_client/url/idna_tables.inc"

// Statuses as the generator packs them; deviations are folded into Valid, as non-transitional
// processing keeps them.
enum class Status : std::uint8_t { Valid = 0, Ignored = 1, Mapped = 2, Disallowed = 3 };

enum class BidiClass : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, Other };
enum class JoiningType : std::uint8_t { U, D, L, R, T, C };

// The prefix that marks a label in its Punycode form.
constexpr std::string_view kAcePrefix = "xn--";
// The two joiners are the only code points whose context joiner_in_context checks.
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
// The canonical combining class that lets either joiner follow.
constexpr std::uint8_t kViramaClass = 9;

// Compares each ASCII byte of the prefix to a code point; labels are already lower-cased by
// mapping, so "XN--" has become "xn--" by the time this is asked.
bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= kAcePrefix.size() &&
           std::equal(kAcePrefix.begin(), kAcePrefix.end(), label.begin(),
                      [](char a, char32_t b) { return static_cast<char32_t>(a) == b; });
}

// Takes the last range whose first code point is not above cp, which relies on the first row
// starting no higher than any code point looked up.
const IdnaRange& mapping_of(char32_t cp) {
    auto it = std::upper_bound(std::begin(kIdnaRanges), std::end(kIdnaRanges), cp,
                               [](char32_t c, const IdnaRange& r) { return c < r.first; });
    return *(it - 1);
}

Status status_of(const IdnaRange& range) { return static_cast<Status>(range.packed & 3u); }

// Rows carry their first code point from bit 8 up and the properties in the low byte; setting the
// low byte of the key to 0xFF makes a row that starts exactly at cp compare not greater, so the
// step back lands on it.
std::uint32_t properties_of(char32_t cp) {
    std::uint32_t key = (static_cast<std::uint32_t>(cp) << 8) | 0xFFu;
    return *(std::upper_bound(std::begin(kCharProperties), std::end(kCharProperties), key) - 1);
}

// Bits 4-7 of the properties give the bidi class, bits 1-3 the joining type and bit 0 whether the
// code point is a mark.
BidiClass bidi_class(char32_t cp) {
    return static_cast<BidiClass>((properties_of(cp) >> 4) & 0xFu);
}
JoiningType joining_type(char32_t cp) {
    return static_cast<JoiningType>((properties_of(cp) >> 1) & 7u);
}
bool is_mark(char32_t cp) { return (properties_of(cp) & 1u) != 0; }

// Appends what `cp` maps to; false for a disallowed code point.
bool map_code_point(char32_t cp, std::u32string& out) {
    // ASCII never goes through the table: capitals are lowered by adding 32 ('A', 0x41, becomes
    // 'a', 0x61) and everything else is kept.
    if (cp < 0x80) {
        out += (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        return true;
    }
    const IdnaRange& range = mapping_of(cp);
    switch (status_of(range)) {
        case Status::Valid:
            out += cp;
            return true;
        case Status::Ignored:
            return true;
        case Status::Disallowed:
            return false;
        case Status::Mapped:
            break;
    }
    if ((range.packed & 4u) != 0) {
        // The shift is arithmetic on the signed value, so packed 0xFFFFE006 reads as Mapped (2),
        // with the delta flag set and a delta of -32.
        auto delta = static_cast<std::int32_t>(range.packed) >> 8;
        out += static_cast<char32_t>(static_cast<std::int32_t>(cp) + delta);
    } else {
        // Copies at most 31 code points, since the length has five bits.
        out.append(kIdnaMappingData + (range.packed >> 8), (range.packed >> 3) & 31u);
    }
    return true;
}

// A zero-width non-joiner may stand after a virama, or between a left- or dual-joining
// character and a right- or dual-joining one with only transparent ones around it.
bool joiner_in_context(std::u32string_view label, std::size_t i) {
    // Either joiner is accepted after a virama; past that point a zero-width joiner is always
    // rejected.
    if (i > 0 && canonical_combining_class(label[i - 1]) == kViramaClass) return true;
    if (label[i] == kZeroWidthJoiner) return false;
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    JoiningType left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    JoiningType right = joining_type(label[after]);
    return right == JoiningType::R || right == JoiningType::D;
}

std::expected<void, IdnaError> check_label(std::u32string_view label, bool decoded) {
    // Only decoded labels need this check here, because the labels that were not encoded have just
    // been normalised by idna_to_ascii.
    if (decoded && to_nfc(label) != label) return std::unexpected(IdnaError::NotNormalized);
    // A dot can only come from a decoded label, since the others were split on dots, and an ACE
    // prefix at this point can only sit in one too.
    if (starts_with_ace_prefix(label) || label.find(U'.') != std::u32string_view::npos) {
        return std::unexpected(IdnaError::BadLabel);
    }
    if (!label.empty() && is_mark(label.front())) return std::unexpected(IdnaError::BadLabel);
    for (std::size_t i = 0; i < label.size(); ++i) {
        char32_t cp = label[i];
        // ASCII skips the table, as in map_code_point; any other code point that is mapped,
        // ignored or disallowed fails the label.
        if (cp >= 0x80 && status_of(mapping_of(cp)) != Status::Valid) {
            return std::unexpected(IdnaError::Disallowed);
        }
        if ((cp == kZeroWidthNonJoiner || cp == kZeroWidthJoiner) && !joiner_in_context(label, i)) {
            return std::unexpected(IdnaError::Joiner);
        }
    }
    return {};
}

bool is_right_to_left(char32_t cp) {
    BidiClass c = bidi_class(cp);
    return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN;
}

// The six conditions of the bidi rule for one label of a domain with right-to-left text.
bool satisfies_bidi_rule(std::u32string_view label) {
    // An empty label meets the rule, so empty labels never fail a right-to-left domain.
    if (label.empty()) return true;
    using enum BidiClass;
    BidiClass first = bidi_class(label.front());
    if (first != L && first != R && first != AL) return false;
    // The first character decides the direction; any other class there fails the label.
    bool rtl = first != L;
    bool has_en = false;
    bool has_an = false;
    BidiClass last = first;
    for (char32_t cp : label) {
        BidiClass c = bidi_class(cp);
        bool allowed = rtl ? (c == R || c == AL || c == AN || c == EN || c == ES || c == CS ||
                              c == ET || c == ON || c == BN || c == NSM)
                           : (c == L || c == EN || c == ES || c == CS || c == ET || c == ON ||
                              c == BN || c == NSM);
        if (!allowed) return false;
        has_en = has_en || c == EN;
        has_an = has_an || c == AN;
        // Nonspacing marks are not counted as the last character, so a label may end in marks
        // after an allowed last character.
        if (c != NSM) last = c;
    }
    // A right-to-left label must not mix European and Arabic digits: a label that starts with R
    // and has both EN and AN fails even when each character is allowed.
    if (rtl) return (last == R || last == AL || last == EN || last == AN) && !(has_en && has_an);
    return last == L || last == EN;
}

bool is_ascii(std::u32string_view label) {
    return std::all_of(label.begin(), label.end(), [](char32_t cp) { return cp < 0x80; });
}

}  // namespace

std::expected<std::string, IdnaError> idna_to_ascii(std::string_view domain) {
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t pos = 0; pos < domain.size();) {
        // decode_utf8 moves pos past the sequence it reads, and the first disallowed code point
        // fails the whole domain.
        if (!map_code_point(decode_utf8(domain, pos), mapped)) {
            return std::unexpected(IdnaError::Disallowed);
        }
    }
    // Labels are split after normalisation, so the dots checked are those of the normalised text.
    const std::u32string normalized = to_nfc(mapped);

    // Each label in its Unicode form: "xn--" labels decoded, the others as they stand.
    std::vector<std::u32string> labels;
    bool right_to_left = false;
    std::u32string_view rest = normalized;
    // Empty labels are kept, so "a..b" has three labels and a trailing dot ends in an empty one,
    // written back as the final dot of the output.
    for (;;) {
        std::size_t dot = rest.find(U'.');
        std::u32string_view label = rest.substr(0, dot);
        if (starts_with_ace_prefix(label)) {
            // The label after "xn--" must be ASCII before it is decoded.
            if (!is_ascii(label)) return std::unexpected(IdnaError::Punycode);
            std::string ascii(label.begin() + kAcePrefix.size(), label.end());
            auto decoded = punycode_decode(ascii);
            // A label that decodes to nothing, or to ASCII only, has no business being encoded.
            if (!decoded || decoded->empty() || is_ascii(*decoded)) {
                return std::unexpected(IdnaError::Punycode);
            }
            if (auto ok = check_label(*decoded, true); !ok) return std::unexpected(ok.error());
            labels.push_back(std::move(*decoded));
        } else {
            if (auto ok = check_label(label, false); !ok) return std::unexpected(ok.error());
            labels.emplace_back(label);
        }
        // One label with an R, AL or AN character is enough to put every label, including the
        // ASCII ones, under the bidi rule.
        right_to_left = right_to_left ||
                        std::any_of(labels.back().begin(), labels.back().end(), is_right_to_left);
        if (dot == std::u32string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (right_to_left && !std::all_of(labels.begin(), labels.end(), [](const std::u32string& l) {
            return satisfies_bidi_rule(l);
        })) {
        return std::unexpected(IdnaError::Bidi);
    }

    std::string out;
    out.reserve(domain.size() + 8);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out += '.';
        const std::u32string& label = labels[i];
        if (is_ascii(label)) {
            for (char32_t cp : label) out += static_cast<char>(cp);
            continue;
        }
        auto encoded = punycode_encode(label);
        if (!encoded) return std::unexpected(IdnaError::Punycode);
        out += kAcePrefix;
        out += *encoded;
    }
    return out;
}

}  // namespace http
