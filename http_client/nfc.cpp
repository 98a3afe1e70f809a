// NFC from generated tables: full canonical decompositions, combining classes and primary
// composites; Hangul syllables are decomposed and composed arithmetically.
#include "http_client/nfc.h"

#include <algorithm>
#include <iterator>

namespace http {
namespace {

struct Decomposition {
    std::uint32_t cp;
    std::uint32_t packed;  // offset << 3 | length
};

struct Composition {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t composite;
};

#include "http_client/nfc_tables.inc"

constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kLeadFirst = 0x1100;
constexpr char32_t kVowelFirst = 0x1161;
constexpr char32_t kTrailFirst = 0x11A7;
constexpr char32_t kLeadCount = 19;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;
constexpr char32_t kSyllablesPerLead = kVowelCount * kTrailCount;
constexpr char32_t kHangulCount = kLeadCount * kSyllablesPerLead;

void decompose(char32_t cp, std::u32string& out) {
    if (cp >= kHangulFirst && cp < kHangulFirst + kHangulCount) {
        char32_t index = cp - kHangulFirst;
        out += kLeadFirst + index / kSyllablesPerLead;
        out += kVowelFirst + (index % kSyllablesPerLead) / kTrailCount;
        if (index % kTrailCount != 0) out += kTrailFirst + index % kTrailCount;
        return;
    }
    auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), cp,
                               [](const Decomposition& d, char32_t c) { return d.cp < c; });
    if (it == std::end(kDecompositions) || it->cp != cp) {
        out += cp;
        return;
    }
    const char32_t* data = kDecompositionData + (it->packed >> 3);
    out.append(data, it->packed & 7u);
}

// The primary composite of `first` and `second`, or 0 when there is none.
char32_t compose(char32_t first, char32_t second) {
    if (first >= kLeadFirst && first < kLeadFirst + kLeadCount && second >= kVowelFirst &&
        second < kVowelFirst + kVowelCount) {
        return kHangulFirst + ((first - kLeadFirst) * kVowelCount + (second - kVowelFirst)) * kTrailCount;
    }
    if (first >= kHangulFirst && first < kHangulFirst + kHangulCount &&
        (first - kHangulFirst) % kTrailCount == 0 && second > kTrailFirst &&
        second < kTrailFirst + kTrailCount) {
        return first + (second - kTrailFirst);
    }
    auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), first,
                               [&](const Composition& c, char32_t f) {
                                   return c.first < f || (c.first == f && c.second < second);
                               });
    if (it == std::end(kCompositions) || it->first != first || it->second != second) return 0;
    return it->composite;
}

}  // namespace

std::uint8_t canonical_combining_class(char32_t cp) {
    if (cp < 0x300) return 0;
    std::uint32_t key = (static_cast<std::uint32_t>(cp) << 8) | 0xFFu;
    auto it = std::upper_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), key);
    return static_cast<std::uint8_t>(*(it - 1) & 0xFFu);
}

std::u32string to_nfc(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t cp : text) decompose(cp, out);

    // Canonical ordering: each run of non-starters sorted stably by combining class (an
    // insertion sort, as such runs are a few characters long).
    for (std::size_t i = 1; i < out.size(); ++i) {
        const char32_t cp = out[i];
        const std::uint8_t cls = canonical_combining_class(cp);
        if (cls == 0) continue;
        std::size_t j = i;
        for (; j > 0; --j) {
            std::uint8_t before = canonical_combining_class(out[j - 1]);
            if (before == 0 || before <= cls) break;
            out[j] = out[j - 1];
        }
        out[j] = cp;
    }

    // Canonical composition: each character joins the last starter unless a character
    // between them blocks it (same or higher class, or a starter).
    std::size_t starter = std::u32string::npos;
    std::size_t write = 0;
    int last_class = -1;
    for (std::size_t read = 0; read < out.size(); ++read) {
        char32_t cp = out[read];
        int cls = canonical_combining_class(cp);
        // last_class is -1 while nothing stands between the starter and this character.
        bool blocked = starter == std::u32string::npos ||
                       (last_class != -1 && (last_class == 0 || last_class >= cls));
        if (!blocked) {
            if (char32_t composite = compose(out[starter], cp); composite != 0) {
                out[starter] = composite;
                continue;
            }
        }
        if (cls == 0) {
            starter = write;
            last_class = -1;
        } else {
            last_class = cls;
        }
        out[write++] = cp;
    }
    out.resize(write);
    return out;
}

}  // namespace http
