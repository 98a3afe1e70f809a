// NFC from generated tables: full canonical decompositions, combining classes and primary
// composites; Hangul syllables are decomposed and composed arithmetically.
#include "http_client/url/nfc.h"

#include <algorithm>
#include <iterator>
#include <vector>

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

#include "http_client/url/nfc_tables.inc"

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
        char32_t lv_index = (first - kLeadFirst) * kVowelCount + (second - kVowelFirst);
        return kHangulFirst + lv_index * kTrailCount;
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

    // Canonical ordering: each run of non-starters sorted stably by combining class. The
    // sort key holds the class, then the position, so an ordinary sort keeps equal classes in
    // their order, in n log n even for a long run of marks.
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < out.size();) {
        if (canonical_combining_class(out[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        keys.clear();
        for (; end < out.size(); ++end) {
            std::uint64_t cls = canonical_combining_class(out[end]);
            if (cls == 0) break;
            keys.push_back(cls << 56 | static_cast<std::uint64_t>(end) << 21 | out[end]);
        }
        if (keys.size() > 1) {
            std::sort(keys.begin(), keys.end());
            for (std::size_t k = 0; k < keys.size(); ++k) {
                out[i + k] = static_cast<char32_t>(keys[k] & 0x1FFFFFu);
            }
        }
        i = end;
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
