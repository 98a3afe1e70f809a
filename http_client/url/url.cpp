// The URL parser: the WHATWG basic URL parser's state machine, host parsing (domains,
// IPv4, IPv6, opaque hosts), percent-encoding and serialization into one href.
#include "http_client/url/url.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "http_client/text/ascii.h"
#include "http_client/text/utf8.h"
#include "http_client/url/idna.h"

namespace http {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidDomainName = "invalid international domain name";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";

using Failure = std::unexpected<std::string_view>;

// Returned by the `at` helpers for any index outside the input, including the -1 that states step
// back to.
constexpr int kEof = -1;
constexpr std::string_view kFileScheme = "file";
constexpr std::string_view kLocalhost = "localhost";
// Upper-case hex, so a space in a path is written "%20" and a 0xE9 byte as "%E9".
constexpr char kHexDigits[] = "0123456789ABCDEF";

// What the parser needs to know of a byte, as bits: the percent-encode sets that hold it
// (every non-ASCII byte is in all of them), the host rules that refuse it, and whether it
// ends an authority or must be cleaned out of the input first. One table lookup answers each.
using CharClass = std::uint16_t;
using EncodeSet = CharClass;
constexpr EncodeSet kC0ControlSet = 1 << 0;
constexpr EncodeSet kFragmentSet = 1 << 1;
constexpr EncodeSet kQuerySet = 1 << 2;
constexpr EncodeSet kSpecialQuerySet = 1 << 3;
constexpr EncodeSet kPathSet = 1 << 4;
constexpr EncodeSet kUserinfoSet = 1 << 5;
constexpr CharClass kForbiddenInHost = 1 << 6;
constexpr CharClass kForbiddenInDomain = 1 << 7;
constexpr CharClass kDelimiter = 1 << 8;      // "/", "?", "#"; in special URLs "\\" as well
constexpr CharClass kNeedsCleaning = 1 << 9;  // tab, newline, and non-ASCII (UTF-8 to check)
constexpr CharClass kNonAscii = 1 << 10;

constexpr std::array<CharClass, 256> make_char_classes() {
    std::array<CharClass, 256> table{};
    auto add = [&](std::string_view chars, CharClass bits) {
        for (char c : chars) table[static_cast<unsigned char>(c)] |= bits;
    };
    constexpr CharClass kEverySet =
        kC0ControlSet | kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet;
    // C0 controls are in every percent-encode set and are refused in domains.
    for (std::size_t b = 0; b < 0x20; ++b) table[b] |= kEverySet | kForbiddenInDomain;
    // 0x7F and every byte from 0x80 up fall in every percent-encode set.
    for (std::size_t b = 0x7F; b < 0x100; ++b) table[b] |= kEverySet;
    for (std::size_t b = 0x80; b < 0x100; ++b) table[b] |= kNeedsCleaning | kNonAscii;
    table[0x7F] |= kForbiddenInDomain;
    // Each add puts a byte into its set and every larger one, so the userinfo set holds the path
    // set, which holds the query set; the fragment set stands apart and leaves "#" unencoded.
    add(" \"<>`", kFragmentSet);
    add(" \"#<>", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet);
    add("'", kSpecialQuerySet);
    add("?^`{}", kPathSet | kUserinfoSet);
    add("/:;=@[\\]|", kUserinfoSet);
    // The explicit length of 17 is needed because the list starts with a NUL byte, where a plain
    // literal would end.
    add(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17), kForbiddenInHost | kForbiddenInDomain);
    // "%" is refused only in domains, which are checked after percent-decoding; opaque hosts keep
    // it.
    add("%", kForbiddenInDomain);
    // Backslash is left out here because it ends an authority or segment only in special URLs;
    // next_delimiter adds it there.
    add("/?#", kDelimiter);
    // Marks the bytes that UrlParser::parse strips anywhere in the input.
    add("\t\n\r", kNeedsCleaning);
    return table;
}

constexpr std::array<CharClass, 256> kCharClasses = make_char_classes();

bool has_class(unsigned char b, CharClass bits) { return (kCharClasses[b] & bits) != 0; }

// Writes the byte as is, or as "%" and two upper-case hex digits when `set` holds it.
void percent_encode(std::string& out, unsigned char b, EncodeSet set) {
    if (!has_class(b, set)) {
        out += static_cast<char>(b);
        return;
    }
    out += '%';
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15u];
}

// Appends `text`, copying runs that need no encoding whole.
void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
    // Start of the pending run of bytes that need no encoding; it is flushed before each escape
    // and once at the end.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (!has_class(b, set)) continue;
        out.append(text.data() + run, i - run);
        percent_encode(out, b, set);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

// The parser reads bytes as ints, with kEof past the end, which is no digit or letter.
bool is_alpha(int c) { return c >= 0 && ascii::is_alpha(static_cast<unsigned char>(c)); }
bool is_digit(int c) { return c >= 0 && ascii::is_digit(static_cast<unsigned char>(c)); }
int hex_value(int c) { return c >= 0 ? ascii::hex_value(static_cast<unsigned char>(c)) : -1; }
using ascii::equals_ignoring_case;
using ascii::to_lower;

// Any kind other than Other makes a URL special, File included.
enum class SchemeKind : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// Exact, case-sensitive comparison; the scheme state lower-cases a scheme before it gets here.
SchemeKind scheme_kind(std::string_view scheme) {
    if (scheme == "http") return SchemeKind::Http;
    if (scheme == "https") return SchemeKind::Https;
    if (scheme == "ws") return SchemeKind::Ws;
    if (scheme == "wss") return SchemeKind::Wss;
    if (scheme == "ftp") return SchemeKind::Ftp;
    if (scheme == kFileScheme) return SchemeKind::File;
    return SchemeKind::Other;
}

// File and Other have no default port, so an explicit port on them is never dropped as a default.
std::optional<std::uint16_t> default_port(SchemeKind kind) {
    switch (kind) {
        case SchemeKind::Http:
        case SchemeKind::Ws:
            return 80;
        case SchemeKind::Https:
        case SchemeKind::Wss:
            return 443;
        case SchemeKind::Ftp:
            return 21;
        case SchemeKind::File:
        case SchemeKind::Other:
            break;
    }
    return std::nullopt;
}

// ---- Windows drive letters and dot segments ----

bool is_windows_drive_letter(std::string_view s) {
    // Both "c:" and the older "c|" form count; only the normalized form uses ":".
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The drive letter must end the text or be followed by "/", "\\", "?" or "#": "c:/x" and "c:"
// match, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Percent-encoded dots count, in either hex case, so "%2E" and ".%2e" are dot segments too.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// ---- IPv4 ----

constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// One dotted part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix); values past
// 2^40 are held at 2^40, which is as invalid as any larger one.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part is no number; this rejects "1..2" and a lone ".".
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves nothing to read and yields 0; a lone "0" stays decimal; "010" is octal 8.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char ch : s) {
        int digit = hex_value(static_cast<unsigned char>(ch));
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        // Clamping keeps `value * radix` far below 2^64 while still leaving the value too large
        // for any IPv4 part.
        value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4NumberCap);
    }
    return value;
}

// True when the last label, after one trailing dot is dropped, is all decimal digits or any valid
// IPv4 number: "a.1" and "a.0x1f" are, "a.b" is not.
bool ends_in_number(std::string_view domain) {
    if (domain.empty()) return false;
    if (domain.ends_with('.')) domain.remove_suffix(1);
    // With no dot, rfind's npos plus one wraps to 0 and the whole domain is the last label.
    std::string_view last = domain.substr(domain.rfind('.') + 1);
    auto digit = [](char c) { return is_digit(c); };
    if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view domain) {
    if (domain.ends_with('.')) domain.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (;;) {
        std::size_t dot = domain.find('.');
        // A fifth dotted part fails before it is parsed.
        if (count == numbers.size()) return Failure(kInvalidIpv4);
        auto number = parse_ipv4_number(domain.substr(0, dot));
        if (!number) return Failure(kInvalidIpv4);
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        domain.remove_prefix(dot + 1);
    }
    std::uint64_t address = numbers[count - 1];
    if (address >= (std::uint64_t{1} << (8 * (5 - count)))) return Failure(kInvalidIpv4);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return Failure(kInvalidIpv4);
        // Every earlier part is one byte, placed from the top octet down.
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

void append_decimal(std::string& out, std::uint32_t value) {
    // Ten digits hold any 32-bit value; digits are produced least significant first and written
    // out in reverse.
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    // Octets are written from the most significant down.
    for (int shift = 24; shift >= 0; shift -= 8) {
        append_decimal(out, (address >> shift) & 0xFFu);
        if (shift > 0) out += '.';
    }
    return out;
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

std::expected<Ipv6, std::string_view> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    // A leading colon must be "::"; the first piece then counts as compressed, so `compress` and
    // `piece` both become 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return Failure(kInvalidIpv6);
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return Failure(kInvalidIpv6);
        // A colon here is the second of a "::" pair, since a single separator is consumed after
        // its piece; a second "::" fails.
        if (at(p) == ':') {
            if (compress) return Failure(kInvalidIpv6);
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth digit is left unread and fails the check that
        // follows.
        while (length < 4 && hex_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return Failure(kInvalidIpv6);
            // Goes back to the start of the digits just read, so they are read again as the first
            // decimal IPv4 part.
            p -= length;
            // The IPv4 tail needs two free pieces, so it may not start past piece 6.
            if (piece > 6) return Failure(kInvalidIpv6);
            int numbers_seen = 0;
            while (at(p) != kEof) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return Failure(kInvalidIpv6);
                    ++p;
                }
                if (!is_digit(at(p))) return Failure(kInvalidIpv6);
                int part = -1;
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    // `part` is 0 only after a lone leading zero, so "01" fails while "0" and "10"
                    // pass.
                    if (part == 0) return Failure(kInvalidIpv6);  // no leading zeros
                    part = part < 0 ? number : part * 10 + number;
                    if (part > 255) return Failure(kInvalidIpv6);
                    ++p;
                }
                // Each pair of octets forms one 16-bit piece, high octet first.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return Failure(kInvalidIpv6);
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single trailing colon, as in "1:", fails.
            if (at(p) == kEof) return Failure(kInvalidIpv6);
        } else if (at(p) != kEof) {
            return Failure(kInvalidIpv6);
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces written after the "::" to the end of the address, leaving zeros in
        // between. Example: "1::2" ends with `piece` 3 and `compress` 2, so the piece at index 2
        // is swapped to index 7, giving 1,0,0,0,0,0,0,2.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return Failure(kInvalidIpv6);
    }
    return address;
}

// In brackets, lower-case hex, the first longest run of two or more zero pieces as "::".
std::string serialize_ipv6(const Ipv6& address) {
    std::size_t best_start = 8;
    // Starting at 1 means only runs of two or more zero pieces can win, and the strict ">" keeps
    // the first of two equal runs: 1:0:0:2:0:0:3:4 compresses the run at index 1.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // A run at index 0 needs both colons; elsewhere the previous piece already wrote one,
            // so 1 followed by seven zeros becomes "[1::]".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        bool digits = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (address[i] >> shift) & 15u;
            // Leading zero nibbles are skipped, but the last nibble is always written, so a zero
            // piece prints "0".
            if (nibble == 0 && !digits && shift > 0) continue;
            digits = true;
            out += kLowerHex[nibble];
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- Hosts ----

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An escape needs two more bytes and two hex digits; anything else, such as "%4" at the
        // end or "%zz", is copied literally.
        const bool escape = in[i] == '%' && i + 2 < in.size();
        int high = escape ? hex_value(static_cast<unsigned char>(in[i + 1])) : -1;
        int low = high >= 0 ? hex_value(static_cast<unsigned char>(in[i + 2])) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The ASCII form of a domain: an ASCII domain is only lower-cased, anything else goes
// through UTS #46 ToASCII. Either way the result must be a domain without forbidden code points.
std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain) {
    // The lower-cased copy is the answer for an all-ASCII domain; the same pass also collects the
    // classes of every byte.
    std::string out(domain.size(), '\0');
    CharClass seen = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        auto b = static_cast<unsigned char>(domain[i]);
        seen |= kCharClasses[b];
        out[i] = to_lower(domain[i]);
    }
    // Only a domain with a non-ASCII byte goes through idna_to_ascii, and its output is scanned
    // again for forbidden bytes.
    if ((seen & kNonAscii) != 0) {
        auto ascii = idna_to_ascii(domain);
        if (!ascii) return Failure(kInvalidDomainName);
        out = std::move(*ascii);
        seen = 0;
        for (char c : out) seen |= kCharClasses[static_cast<unsigned char>(c)];
    }
    // An empty result fails, whether the host was empty after decoding or ToASCII produced
    // nothing.
    if (out.empty()) return Failure(kInvalidDomainName);
    if ((seen & kForbiddenInDomain) != 0) return Failure(kInvalidDomainCharacter);
    return out;
}

// Parses a host and returns it as it is serialized. `special` hosts are domains or IP
// addresses; the others are opaque, kept percent-encoded.
std::expected<std::string, std::string_view> parse_host(std::string_view input, bool special) {
    // Bracketed IPv6 is accepted for special and opaque hosts alike; "[" alone or "[::1" without
    // "]" fails.
    if (input.starts_with('[')) {
        if (input.size() < 2 || !input.ends_with(']')) return Failure(kInvalidIpv6);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return Failure(address.error());
        return serialize_ipv6(*address);
    }
    // An opaque host refuses forbidden-host bytes and percent-encodes only C0 controls, 0x7F and
    // non-ASCII bytes, so "%" and most punctuation pass through.
    if (!special) {
        std::string out;
        for (char c : input) {
            auto b = static_cast<unsigned char>(c);
            if (has_class(b, kForbiddenInHost)) return Failure(kInvalidDomainCharacter);
            percent_encode(out, b, kC0ControlSet);
        }
        return out;
    }
    std::string decoded;
    std::string_view domain = input;
    // Decoding happens only when a "%" is present, so the common case works on the input view
    // without a copy.
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    if (ends_in_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return Failure(address.error());
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace

// ---- The state machine ----

class UrlParser {
  public:
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base);

  private:
    enum class State {
        SchemeStart,                    // "scheme start state"
        Scheme,                         // "scheme state"
        NoScheme,                       // "no scheme state"
        SpecialRelativeOrAuthority,     // "special relative or authority state"
        PathOrAuthority,                // "path or authority state"
        Relative,                       // "relative state"
        RelativeSlash,                  // "relative slash state"
        SpecialAuthoritySlashes,        // "special authority slashes state"
        SpecialAuthorityIgnoreSlashes,  // "special authority ignore slashes state"
        Authority,                      // "authority", "host" and "port states"
        File,                           // "file state"
        FileSlash,                      // "file slash state"
        FileHost,                       // "file host state"
        PathStart,                      // "path start state"
        Path,                           // "path state"
        OpaquePath,                     // "opaque path state"
        Query,                          // "query state"
        Fragment,                       // "fragment state"
    };

    // The URL under construction; the path is kept serialized ("/" before each segment).
    struct Record {
        std::string scheme;
        SchemeKind kind = SchemeKind::Other;
        std::string username;
        std::string password;
        // nullopt means no host at all; an empty string is an empty host, as file URLs get.
        std::optional<std::string> host;
        // nullopt when no port is given or the given one is the scheme's default.
        std::optional<std::uint16_t> port;
        std::string path;
        bool opaque_path = false;
        // nullopt means no "?"; an empty string is a "?" with nothing after it, which still
        // serializes.
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };

    UrlParser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    std::expected<void, std::string_view> run();
    Url serialize() const;

    // States step back with `--p` before the loop's shared `++p`, so -1 is a valid argument and
    // reads as kEof.
    int at(std::ptrdiff_t i) const {
        if (i < 0 || i >= size()) return kEof;
        return static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]);
    }
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(in_.size()); }
    std::string_view slice(std::ptrdiff_t begin, std::ptrdiff_t end) const {
        return in_.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    }
    bool special() const { return url_.kind != SchemeKind::Other; }
    // The index of the first "/", "?" or "#" (or "\\" in a special URL) from `from` on, or
    // the input's size: where an authority or a path segment ends.
    std::ptrdiff_t next_delimiter(std::ptrdiff_t from) const {
        const bool backslash_ends = special();
        for (; from < size(); ++from) {
            auto b = static_cast<unsigned char>(in_[static_cast<std::size_t>(from)]);
            if (has_class(b, kDelimiter) || (b == '\\' && backslash_ends)) break;
        }
        return from;
    }
    bool base_is_file() const { return base_ != nullptr && base_->scheme() == kFileScheme; }

    void take_base_scheme();
    void take_base_authority();
    void take_base_host();
    void take_base_path_and_query();
    void shorten_path();
    bool begin_query_or_fragment(int c, State& state);

    // Views either the caller's input or the cleaned copy in UrlParser::parse, which lives until
    // parsing ends.
    std::string_view in_;
    const Url* base_;
    Record url_;
    // Only the file host state fills this, with a drive letter that the path state writes as the
    // start of the first segment.
    std::string buffer_;
};

void UrlParser::take_base_scheme() {
    url_.scheme = base_->scheme();
    url_.kind = scheme_kind(url_.scheme);
}

void UrlParser::take_base_host() {
    if (base_->has_host()) {
        url_.host = std::string(base_->host());
    } else {
        url_.host.reset();
    }
}

void UrlParser::take_base_authority() {
    url_.username = base_->username();
    url_.password = base_->password();
    take_base_host();
    url_.port = base_->port();
}

void UrlParser::take_base_path_and_query() {
    url_.path = base_->path();
    url_.opaque_path = base_->has_opaque_path();
    if (base_->has_query()) {
        url_.query = std::string(base_->query());
    } else {
        url_.query.reset();
    }
}

// Drops the last path segment, except a file URL's lone drive letter.
void UrlParser::shorten_path() {
    // Cuts at the last "/": "/a/b" becomes "/a" and "/a" becomes "", but a file path that is
    // exactly "/c:" stays.
    std::string& path = url_.path;
    if (path.empty()) return;
    std::size_t last = path.rfind('/');
    if (url_.kind == SchemeKind::File && last == 0 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
        return;
    }
    path.erase(last);
}

// "?" starts the query and "#" the fragment; false for any other byte.
bool UrlParser::begin_query_or_fragment(int c, State& state) {
    if (c == '?') {
        url_.query.emplace();
        state = State::Query;
        return true;
    }
    if (c == '#') {
        url_.fragment.emplace();
        state = State::Fragment;
        return true;
    }
    return false;
}

// Each state reads `c = at(p)`; a state that hands the same byte to the next state steps `p` back
// so the shared `++p` at the bottom lands on it again, and a state that consumes a range sets `p`
// to the range's last byte. The loop ends when a state returns or `p` reaches the end.
std::expected<void, std::string_view> UrlParser::run() {
    State state = State::SchemeStart;
    const std::ptrdiff_t n = size();
    std::ptrdiff_t p = 0;
    for (;;) {
        int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;

            case State::Scheme:
                // The scheme start state saw a letter at 0; a scheme runs from there.
                while (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') c = at(++p);
                if (c == ':') {
                    // The scheme starts at 0, so the slice up to the colon is the whole scheme;
                    // `p` stays on the colon.
                    url_.scheme = slice(0, p);
                    for (char& ch : url_.scheme) ch = to_lower(ch);
                    url_.kind = scheme_kind(url_.scheme);
                    if (url_.kind == SchemeKind::File) {
                        state = State::File;
                    } else if (special() && base_ != nullptr && base_->scheme() == url_.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // Anything else after a non-special scheme, as in "mailto:x", is an opaque
                        // path.
                        url_.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    // Not a scheme after all: start over as a relative reference.
                    state = State::NoScheme;
                    // -1 makes the shared increment restart at byte 0.
                    p = -1;
                }
                break;

            case State::NoScheme:
                if (base_ == nullptr) return Failure(kRelativeWithoutBase);
                // With an opaque base only a fragment-only reference resolves: "#y" against
                // "mailto:x" gives "mailto:x#y".
                if (base_->has_opaque_path()) {
                    if (c != '#') return Failure(kRelativeWithOpaqueBase);
                    take_base_scheme();
                    take_base_path_and_query();
                    url_.fragment.emplace();
                    state = State::Fragment;
                } else {
                    state = base_is_file() ? State::File : State::Relative;
                    --p;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(p + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Relative:
                // Every branch of a relative reference keeps the base's scheme.
                take_base_scheme();
                if (c == '/' || (c == '\\' && special())) {
                    state = State::RelativeSlash;
                } else {
                    take_base_authority();
                    take_base_path_and_query();
                    if (!begin_query_or_fragment(c, state) && c != kEof) {
                        // A path reference drops the base's query and last segment before its own
                        // segments are appended: "d" against "/b/c" gives "/b/d".
                        url_.query.reset();
                        shorten_path();
                        state = State::Path;
                        --p;
                    }
                }
                break;

            case State::RelativeSlash:
                if (special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    // A single "/" followed by a path keeps the base's authority but none of its
                    // path, so "/x" gives path "/x".
                    take_base_authority();
                    state = State::Path;
                    --p;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                // Exactly "//" is skipped here; any other mix of slashes and backslashes, as in
                // "http:/\\host", is skipped by the next state.
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                // Any number of slashes and backslashes is skipped before the authority.
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::Authority: {
                // The host and port states are folded in: the authority's end is found once,
                // the user info runs to its last "@", the host to the first ":" outside
                // square brackets, and the port from there.
                const std::ptrdiff_t end = next_delimiter(p);
                std::string_view authority = slice(p, end);
                // The last "@" splits userinfo from host, so "a:b@c@host" gives user "a" and
                // password "b%40c".
                if (std::size_t at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
                    std::string_view userinfo = authority.substr(0, at_sign);
                    // The first colon splits username from password; later colons stay in the
                    // password, percent-encoded.
                    std::size_t colon = userinfo.find(':');
                    percent_encode(url_.username, userinfo.substr(0, colon), kUserinfoSet);
                    if (colon != std::string_view::npos) {
                        percent_encode(url_.password, userinfo.substr(colon + 1), kUserinfoSet);
                    }
                    // "user@" followed by a delimiter or the end fails as an empty host.
                    if (at_sign + 1 == authority.size()) return Failure(kEmptyHost);
                    authority.remove_prefix(at_sign + 1);
                }
                std::size_t colon = 0;
                bool inside_brackets = false;
                // Colons inside square brackets belong to an IPv6 host: "[::1]:8080" splits into
                // "[::1]" and "8080".
                for (; colon < authority.size(); ++colon) {
                    char ch = authority[colon];
                    if (ch == ':' && !inside_brackets) break;
                    if (ch == '[') inside_brackets = true;
                    if (ch == ']') inside_brackets = false;
                }
                std::string_view host_text = authority.substr(0, colon);
                const bool has_port = colon < authority.size();
                if (host_text.empty() && (has_port || special())) return Failure(kEmptyHost);
                auto host = parse_host(host_text, special());
                if (!host) return Failure(host.error());
                url_.host = std::move(*host);
                if (has_port && colon + 1 < authority.size()) {
                    auto value = ascii::parse_port(authority.substr(colon + 1));
                    if (!value) return Failure(kInvalidPort);
                    if (default_port(url_.kind) == *value) {
                        url_.port.reset();
                    } else {
                        url_.port = *value;
                    }
                }
                state = State::PathStart;
                // Leaves `p` on the last authority byte, so the shared increment puts the
                // delimiter in front of the path start state.
                p = end - 1;
                break;
            }

            case State::File:
                // The scheme is set again here because a relative reference against a file base
                // reaches this state without passing the scheme state.
                url_.scheme = kFileScheme;
                url_.kind = SchemeKind::File;
                // A file URL always has a host, empty unless a later state sets one.
                url_.host.emplace();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base_is_file()) {
                    take_base_host();
                    take_base_path_and_query();
                    if (!begin_query_or_fragment(c, state) && c != kEof) {
                        url_.query.reset();
                        // A reference starting with a drive letter discards the base path; any
                        // other path reference drops its last segment first.
                        if (!starts_with_windows_drive_letter(slice(p, n))) {
                            shorten_path();
                        } else {
                            url_.path.clear();
                        }
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base_is_file()) {
                        take_base_host();
                        std::string_view base_path = base_->path();
                        // The base path's first segment, without its "/": "/c:/x" yields "c:".
                        std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
                        if (!starts_with_windows_drive_letter(slice(p, n)) && !base_path.empty() &&
                            is_normalized_windows_drive_letter(first)) {
                            url_.path += '/';
                            url_.path += first;
                        }
                    }
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost: {
                std::ptrdiff_t end = p;
                // A file host runs to "/", "\\", "?" or "#", whether or not the URL is special.
                for (int ch = at(end);
                     ch != kEof && ch != '/' && ch != '\\' && ch != '?' && ch != '#';
                     ch = at(++end)) {
                }
                std::string_view text = slice(p, end);
                if (is_windows_drive_letter(text)) {
                    // "file://c:/": the drive letter is the first path segment, not a host.
                    buffer_ = text;
                    state = State::Path;
                } else {
                    std::string host;
                    if (!text.empty()) {
                        auto parsed = parse_host(text, true);
                        if (!parsed) return Failure(parsed.error());
                        if (*parsed != kLocalhost) host = std::move(*parsed);
                    }
                    url_.host = std::move(host);
                    state = State::PathStart;
                }
                p = end - 1;
                break;
            }

            case State::PathStart:
                // In a special URL one leading "/" or "\\" is the separator of the first segment
                // and is consumed; any other byte starts the path.
                if (special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (!begin_query_or_fragment(c, state) && c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;

            case State::Path:
                // Each segment goes straight into the path and is taken back out when it
                // turns out to be "." or "..". The file host state may have left a drive
                // letter in the buffer as the start of the first segment.
                for (;;) {
                    // The segment starts at its own "/", so erasing from here removes the whole
                    // segment.
                    const std::size_t segment_start = url_.path.size();
                    url_.path += '/';
                    url_.path += buffer_;
                    buffer_.clear();
                    const std::ptrdiff_t end = next_delimiter(p);
                    // Encoding happens before the dot checks, which is why they also accept the
                    // "%2e" forms.
                    percent_encode(url_.path, slice(p, end), kPathSet);
                    p = end;
                    c = at(p);
                    // A backslash can only appear here in a special URL, because next_delimiter
                    // stops at one only there.
                    const bool slash = c == '/' || c == '\\';
                    auto segment = std::string_view(url_.path).substr(segment_start + 1);
                    // ".." removes itself and the previous segment; at the end of the path a
                    // trailing "/" is kept: "/a/b/.." becomes "/a/".
                    if (is_double_dot(segment)) {
                        url_.path.erase(segment_start);
                        shorten_path();
                        if (!slash) url_.path += '/';
                    } else if (is_single_dot(segment)) {
                        url_.path.erase(segment_start);
                        if (!slash) url_.path += '/';
                    } else if (url_.kind == SchemeKind::File && segment_start == 0 &&
                               is_windows_drive_letter(segment)) {
                        // The first segment of a file path sits at index 1, so its second
                        // character is at index 2; "c|" becomes "c:".
                        url_.path[2] = ':';
                    }
                    if (!slash) break;
                    ++p;
                }
                // At the end of input parsing is done; otherwise the delimiter was "?" or "#", and
                // the query or fragment state takes over.
                if (!begin_query_or_fragment(c, state)) return {};
                break;

            case State::OpaquePath:
                // Each byte is read in turn until "?", "#" or the end; bytes outside the C0
                // control set are copied unchanged.
                for (;; c = at(++p)) {
                    if (begin_query_or_fragment(c, state)) break;
                    if (c == kEof) return {};
                    if (c == ' ') {
                        // A space before "?" or "#" is encoded so that it survives re-parsing.
                        int next = at(p + 1);
                        // "mailto:a b" keeps its space, while "a ?x" writes "a%20" before the
                        // query.
                        url_.path += next == '?' || next == '#' ? "%20" : " ";
                    } else {
                        percent_encode(url_.path, static_cast<unsigned char>(c), kC0ControlSet);
                    }
                }
                break;

            case State::Query: {
                // The query runs up to the first "#" from here, or to the end of input.
                const std::size_t hash = in_.find('#', static_cast<std::size_t>(p));
                const std::ptrdiff_t end =
                    hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
                // Special URLs also encode "'" in the query.
                percent_encode(*url_.query, slice(p, end),
                               special() ? kSpecialQuerySet : kQuerySet);
                p = end;
                if (at(p) == kEof) return {};
                url_.fragment.emplace();
                state = State::Fragment;
                break;
            }

            case State::Fragment:
                // The fragment takes the rest of the input; std::max keeps the slice valid when
                // `p` is already at the end.
                percent_encode(*url_.fragment, slice(p, std::max(p, n)), kFragmentSet);
                return {};
        }
        if (p >= n) return {};
        ++p;
    }
}

Url UrlParser::serialize() const {
    Url out;
    // Only the start and end offsets of each part are recorded, and the accessors slice the single
    // href string with them.
    std::string& href = out.href_;
    auto size_of = [](const std::optional<std::string>& part) { return part ? part->size() : 0; };
    href.reserve(url_.scheme.size() + url_.username.size() + url_.password.size() +
                 size_of(url_.host) + url_.path.size() + size_of(url_.query) +
                 size_of(url_.fragment) + 16);
    href += url_.scheme;
    out.scheme_end_ = href.size();
    href += ':';
    if (url_.host) {
        href += "//";
        out.username_start_ = href.size();
        href += url_.username;
        out.username_end_ = href.size();
        // ":" is written only for a non-empty password, and "@" only when either credential is
        // non-empty.
        if (!url_.password.empty()) href += ':';
        out.password_start_ = href.size();
        href += url_.password;
        out.password_end_ = href.size();
        if (!url_.username.empty() || !url_.password.empty()) href += '@';
        out.host_start_ = href.size();
        href += *url_.host;
        out.host_end_ = href.size();
        if (url_.port) {
            href += ':';
            append_decimal(href, *url_.port);
        }
        out.has_host_ = true;
    } else {
        // With no host every authority offset points at the same place, so those accessors see
        // empty parts.
        out.username_start_ = out.username_end_ = href.size();
        out.password_start_ = out.password_end_ = href.size();
        out.host_start_ = out.host_end_ = href.size();
        // A path whose first segment is empty would read as a host: "/." keeps it a path.
        if (!url_.opaque_path && url_.path.starts_with("//")) href += "/.";
    }
    out.path_start_ = href.size();
    href += url_.path;
    out.path_end_ = href.size();
    if (url_.query) {
        // query_start_ points at the "?" and fragment_start_ at the "#"; the accessors skip that
        // byte.
        out.query_start_ = href.size();
        href += '?';
        href += *url_.query;
    }
    if (url_.fragment) {
        out.fragment_start_ = href.size();
        href += '#';
        href += *url_.fragment;
    }
    out.port_ = url_.port;
    out.opaque_path_ = url_.opaque_path;
    return out;
}

std::expected<Url, UrlError> UrlParser::parse(std::string_view input, const Url* base) {
    // Leading and trailing C0 controls and spaces go; so do tabs and newlines anywhere.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && blank(input.front())) input.remove_prefix(1);
    while (!input.empty() && blank(input.back())) input.remove_suffix(1);
    std::string cleaned;
    CharClass seen = 0;
    // One scan over the classes decides whether a cleaned copy is needed at all; most inputs skip
    // it.
    for (char c : input) seen |= kCharClasses[static_cast<unsigned char>(c)];
    if ((seen & kNeedsCleaning) != 0) {
        // Also the point where malformed UTF-8 becomes U+FFFD, as a decoder would make it.
        cleaned.reserve(input.size());
        for (std::size_t pos = 0; pos < input.size();) {
            char c = input[pos];
            if (static_cast<unsigned char>(c) < 0x80) {
                if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
                ++pos;
            } else {
                // Every non-ASCII byte passes through decode_utf8 and append_utf8, and only
                // decode_utf8 moves `pos` forward on this branch.
                append_utf8(cleaned, decode_utf8(input, pos));
            }
        }
        input = cleaned;
    }
    UrlParser parser(input, base);
    // The error view points at a string constant, copied into the UrlError.
    if (auto ran = parser.run(); !ran) return std::unexpected(UrlError{std::string(ran.error())});
    return parser.serialize();
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    return UrlParser::parse(input, base);
}

std::string_view Url::query() const {
    if (query_start_ == kAbsent) return {};
    // The query ends at the "#" when there is a fragment, otherwise at the end of href.
    return part(query_start_ + 1, fragment_start_ == kAbsent ? href_.size() : fragment_start_);
}

std::string_view Url::fragment() const {
    if (fragment_start_ == kAbsent) return {};
    return part(fragment_start_ + 1, href_.size());
}

std::optional<std::uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    SchemeKind kind = scheme_kind(scheme());
    // Only http and https get a default here; ws, wss and ftp without an explicit port return
    // nullopt.
    if (kind == SchemeKind::Http || kind == SchemeKind::Https) return default_port(kind);
    return std::nullopt;
}

std::string Url::request_target() const {
    std::string out(path());
    if (!query().empty()) {
        out += '?';
        out += query();
    }
    return out;
}

}  // namespace http
