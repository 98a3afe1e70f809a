// The gzip decoder over in-memory bodies: third-party gzip files, members built
// here around zlib's raw DEFLATE output, truncations, and a decompression bomb.
#include "http_client/body/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "http_client/body/body_text.h"
#include "tests/support/decode_harness.h"
#include "tests/support/deflate.h"
#include "tests/support/memory_reader.h"

namespace {

using http::GzipDecoder;
using platform::IoError;
using namespace testing_support;  // the decoder harness and its in-memory source

const std::string kInvalidHeader(http::kGzipInvalidHeaderText);
const std::string kFieldTooLong(http::kGzipFieldTooLongText);
const std::string kChecksum(http::kGzipChecksumText);
const std::string kCorruptDeflate(http::kGzipCorruptDeflateText);
const std::string kUnexpectedEnd =
    platform::render(IoError::bare(platform::IoErrorKind::UnexpectedEof));
// The most a body collector reads: one byte over its limit of 10 MiB.
constexpr std::size_t kCollectorReadLimit = http::kMaxBodyBytes + 1;

std::string load(std::string_view name) {
    std::ifstream file(std::string(MEVO_TEST_DATA) + "/gzip/" + std::string(name),
                       std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t crc_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

ReadOutcome decode(std::string_view body, const Split& split,
                   std::optional<IoError> error_at_end = std::nullopt) {
    return decode_with(&GzipDecoder::create, body, split, std::move(error_at_end));
}

// ---- third-party files ------------------------------------------------------

struct FileCase {
    const char* file;
    std::size_t decoded_size;  // of the first member, or of what precedes the failure
    std::uint32_t decoded_crc;
    const std::string* error;  // null: the body is whole
};

const FileCase kFileCases[] = {
    {"arcgzip/textfile.gz", 10, 0x67a47af4, nullptr},
    {"arcgzip/extrabytes.gz", 10, 0x67a47af4, nullptr},
    {"arcgzip/extramagic.gz", 10, 0x67a47af4, nullptr},
    {"arcgzip/multiple.gz", 10, 0xcd748e27, nullptr},
    {"arcgzip/badcrc16.gz", 0, 0, &kChecksum},
    {"arcgzip/badcrc32.gz", 10, 0x67a47af4, &kChecksum},
    {"arcgzip/badisize.gz", 10, 0x67a47af4, &kChecksum},
    {"arcgzip/emptyfile.gz", 0, 0, &kUnexpectedEnd},
    {"pako/gzip-headers.gz", 0, 0, &kCorruptDeflate},
    {"pako/gzip-joined.gz", 19, 0xb2cfea19, nullptr},
    {"pako/gzip-joined-bgzip.gz", 65280, 0x69f842bb, nullptr},
    {"commons-compress/members.gz", 7, 0xfa80cacf, nullptr},
    {"commons-compress/members-size-0.gz", 0, 0, nullptr},
    {"commons-compress/multiple.gz", 1, 0xe8b7be43, nullptr},
    {"scrapy/feed-sample1.xml.gz", 9950, 0xd28fe56e, nullptr},
    {"scrapy/html-gzip.bin", 74837, 0xa3576c3d, nullptr},
    {"scrapy/truncated-crc-error-short.gz", 3741, 0x1d1ddeba, &kUnexpectedEnd},
    {"scrapy/truncated-crc-error.gz", 25542, 0x72b152e6, &kUnexpectedEnd},
    {"scrapy/unexpected-eof.gz", 8576, 0x85415e9e, &kUnexpectedEnd},
    {"scrapy/bomb-gzip.bin", 11511612, 0x73799bcc, nullptr},
};

TEST(GzipFiles, DecodeToTheirFirstMemberOrFail) {
    for (const auto& c : kFileCases) {
        const std::string body = load(c.file);
        for (const auto& split : kSplits) {
            // Inflating eleven megabytes a few bytes per read proves nothing the
            // small files do not.
            if (c.decoded_size > 1000000 && split.read_step < 4096) continue;
            auto outcome = decode(body, split);
            EXPECT_EQ(outcome.bytes.size(), c.decoded_size) << c.file << ", " << split.name;
            EXPECT_EQ(crc_of(outcome.bytes), c.decoded_crc) << c.file << ", " << split.name;
            EXPECT_EQ(outcome.error_text(), c.error ? *c.error : "")
                << c.file << ", " << split.name;
        }
    }
}

TEST(GzipFiles, PlainTextsMatchByteForByte) {
    for (std::string_view name : {"arcgzip/textfile", "scrapy/feed-sample1.xml"}) {
        auto outcome = decode(load(std::string(name) + ".gz"), kSplits[0]);
        EXPECT_TRUE(outcome.bytes == load(name)) << name;
    }
}

// ---- members built here -----------------------------------------------------

std::string raw_deflate(std::string_view data) {
    return testing_support::zlib_deflate(data, testing_support::kRawDeflate);
}

void append_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// The parts of a gzip member that a case may set; the rest follows from them.
struct Member {
    std::string payload = "Hello, gzip!\n";
    std::uint8_t method = 8;
    std::uint8_t other_flags = 0;  // e.g. reserved bits
    std::optional<std::string> extra, name, comment;
    bool header_crc = false;
    std::uint32_t header_crc_xor = 0;  // spoils the header checksum
    std::uint32_t crc_xor = 0;         // spoils the trailer's CRC-32
    std::uint32_t length_xor = 0;      // spoils the trailer's length

    std::string header() const {
        std::uint8_t flags = other_flags;
        if (header_crc) flags |= 0x02;
        if (extra) flags |= 0x04;
        if (name) flags |= 0x08;
        if (comment) flags |= 0x10;
        std::string out = {'\x1f', '\x8b', static_cast<char>(method), static_cast<char>(flags)};
        out += std::string("\x01\x02\x03\x04\x00\x03", 6);  // time, extra flags, system
        if (extra) {
            append_le(out, static_cast<std::uint32_t>(extra->size()), 2);
            out += *extra;
        }
        if (name) out += *name + '\0';
        if (comment) out += *comment + '\0';
        if (header_crc) append_le(out, (crc_of(out) ^ header_crc_xor) & 0xffff, 2);
        return out;
    }

    std::string bytes() const {
        std::string out = header() + raw_deflate(payload);
        append_le(out, crc_of(payload) ^ crc_xor, 4);
        append_le(out, static_cast<std::uint32_t>(payload.size()) ^ length_xor, 4);
        return out;
    }
};

Member with_every_field() {
    Member m;
    m.extra = std::string("ab\x02\x00xy", 6);
    m.name = "name.txt";
    m.comment = "a comment";
    m.header_crc = true;
    return m;
}

struct MemberCase {
    const char* name;
    Member member;
    const std::string* error;  // null: the payload comes out whole
    bool payload_delivered;    // before the error
};

std::vector<MemberCase> member_cases() {
    const std::string long_field(GzipDecoder::kMaxHeaderFieldLength, 'n');
    std::vector<MemberCase> cases;
    auto add = [&](const char* name, const std::string* error, bool delivered, auto change) {
        Member m;
        change(m);
        cases.push_back({name, m, error, delivered});
    };
    add("no optional fields", nullptr, true, [](Member&) {});
    add("correct header checksum", nullptr, true, [](Member& m) { m.header_crc = true; });
    add("every field and a header checksum", nullptr, true,
        [](Member& m) { m = with_every_field(); });
    add("empty payload", nullptr, true, [](Member& m) { m.payload.clear(); });
    add("payload over many input buffers", nullptr, true, [](Member& m) {
        for (std::uint32_t i = 0; m.payload.size() < 300000; ++i)
            m.payload += std::to_string(i * 2654435761u);
    });
    add("largest extra field", nullptr, true, [](Member& m) { m.extra = std::string(65535, 'x'); });
    add("name of the longest length", nullptr, true, [&](Member& m) { m.name = long_field; });
    add("comment of the longest length", nullptr, true, [&](Member& m) { m.comment = long_field; });
    add("name one byte too long", &kFieldTooLong, false,
        [&](Member& m) { m.name = long_field + 'n'; });
    add("comment one byte too long", &kFieldTooLong, false,
        [&](Member& m) { m.comment = long_field + 'c'; });
    add("reserved flag 0x20", &kInvalidHeader, false, [](Member& m) { m.other_flags = 0x20; });
    add("reserved flag 0x40", &kInvalidHeader, false, [](Member& m) { m.other_flags = 0x40; });
    add("reserved flag 0x80", &kInvalidHeader, false, [](Member& m) { m.other_flags = 0x80; });
    add("method 7", &kInvalidHeader, false, [](Member& m) { m.method = 7; });
    add("method 9", &kInvalidHeader, false, [](Member& m) { m.method = 9; });
    add("wrong header checksum", &kChecksum, false, [](Member& m) {
        m.header_crc = true;
        m.header_crc_xor = 1;
    });
    add("wrong header checksum after every field", &kChecksum, false, [](Member& m) {
        m = with_every_field();
        m.header_crc_xor = 0x8000;
    });
    add("long name before a wrong header checksum", &kFieldTooLong, false, [&](Member& m) {
        m.name = long_field + 'n';
        m.header_crc = true;
        m.header_crc_xor = 1;
    });
    add("wrong CRC-32", &kChecksum, true, [](Member& m) { m.crc_xor = 0x80000000; });
    add("wrong length", &kChecksum, true, [](Member& m) { m.length_xor = 1; });
    add("wrong CRC-32 of an empty payload", &kChecksum, true, [](Member& m) {
        m.payload.clear();
        m.crc_xor = 1;
    });
    return cases;
}

TEST(GzipMember, DecodesOrFailsAsEachCaseSays) {
    for (const auto& c : member_cases()) {
        const std::string body = c.member.bytes();
        for (const auto& split : kSplits) {
            auto outcome = decode(body, split);
            EXPECT_TRUE(outcome.bytes == (c.payload_delivered ? c.member.payload : ""))
                << c.name << ", " << split.name << ": " << outcome.bytes.size() << " bytes";
            EXPECT_EQ(outcome.error_text(), c.error ? *c.error : "")
                << c.name << ", " << split.name;
        }
    }
}

TEST(GzipMember, WrongMagicIsAnInvalidHeader) {
    const std::string body = Member().bytes();
    for (std::size_t at : {0, 1}) {
        std::string spoiled = body;
        spoiled[at] = static_cast<char>(spoiled[at] ^ 0x01);
        EXPECT_EQ(decode(spoiled, kSplits[0]).error_text(), kInvalidHeader) << at;
    }
}

// A stored block of "abc", then a final block of the reserved type 3: what was
// decoded before the bad block comes out, however large the reads.
TEST(GzipMember, CorruptDeflateDataFailsAfterWhatCameBefore) {
    const std::string body = Member().header() +
                             std::string(
                                 "\x00\x03\x00\xfc\xff"
                                 "abc"
                                 "\x07",
                                 9) +
                             std::string(20, '\0');
    for (const auto& split : kSplits) {
        auto outcome = decode(body, split);
        EXPECT_EQ(outcome.bytes, "abc") << split.name;
        EXPECT_EQ(outcome.error_text(), kCorruptDeflate) << split.name;
    }
}

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// DEFLATE data whose Huffman codes do not fill their code space: incomplete
// code-length, literal/length and distance codes, and lone codes longer than
// one bit. Another raw inflater (ISA-L 2.30) decodes these without complaint;
// they are invalid, and the decoder must reject them, even when every symbol
// the data uses is assigned. Each has a valid twin that differs only where the
// code is made complete (or its lone code one bit long).
TEST(GzipMember, IncompleteHuffmanCodesAreCorrupt) {
    struct Case {
        std::string_view invalid, valid_twin;  // hex; the twin decodes to `payload`
        std::string_view payload;
    };
    const Case cases[] = {
        {"05c0810c0000000020d6fc259a", "05c081080000000020d6fd254e", "a"},
        {"2d35002d2b5a3d0c840000", "", ""},
        {"05c0810c000000c330d6ce1fe2d100", "", ""},
        {"0580810800000080fcad0f", "05c0810800000000207feb03", ""},
        {"2d51a10002000000d40110000628000000", "", ""},
        {"0dc1010100000040a0adfd3f412c", "", ""},
        {"0dc0010100000040a0adfd3f0113", "0dc081000000008020d6fc253e0b", "aaaa"},
    };
    auto member_around = [](std::string_view deflate, std::string_view payload) {
        std::string body = Member().header() + std::string(deflate);
        append_le(body, crc_of(payload), 4);
        append_le(body, static_cast<std::uint32_t>(payload.size()), 4);
        return body;
    };
    for (const Case& c : cases) {
        const std::string invalid = member_around(from_hex(c.invalid), c.payload);
        for (const auto& split : kSplits) {
            auto outcome = decode(invalid, split);
            EXPECT_EQ(outcome.error_text(), kCorruptDeflate) << c.invalid << " " << split.name;
        }
        if (c.valid_twin.empty()) continue;
        auto twin = decode(member_around(from_hex(c.valid_twin), c.payload), kSplits[0]);
        EXPECT_EQ(twin.error_text(), "") << c.valid_twin;
        EXPECT_EQ(twin.bytes, c.payload) << c.valid_twin;
    }
}

// Wherever a member is cut (in the header, one of its fields, the DEFLATE data
// or the trailer), the body ended too early; a failing source keeps its own text.
TEST(GzipMember, EveryCutEndsTooEarly) {
    const Member member = with_every_field();
    const std::string body = member.bytes();
    const std::size_t trailer_at = body.size() - 8;
    const IoError reset = IoError::os(ECONNRESET);
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        for (const auto& split : kSplits) {
            auto ended = decode(body.substr(0, cut), split);
            EXPECT_EQ(ended.error_text(), kUnexpectedEnd) << cut << ", " << split.name;
            auto failed = decode(body.substr(0, cut), split, reset);
            EXPECT_EQ(failed.error_text(), platform::render(reset)) << cut << ", " << split.name;
            if (cut >= trailer_at) {
                EXPECT_EQ(ended.bytes, member.payload) << cut << ", " << split.name;
                EXPECT_EQ(failed.bytes, member.payload) << cut << ", " << split.name;
            }
        }
    }
}

TEST(GzipMember, FieldOfTheLongestLengthCutBeforeItsZeroEndsTooEarly) {
    Member m;
    m.name = std::string(GzipDecoder::kMaxHeaderFieldLength, 'n');
    const std::string header = m.header();
    EXPECT_EQ(decode(header.substr(0, header.size() - 1), kSplits[0]).error_text(), kUnexpectedEnd);
}

TEST(GzipMember, TheHeaderIsReadAtCreationAndItsFailureByTheFirstRead) {
    const Member member = with_every_field();
    const std::string header = member.header();
    auto source = std::make_unique<MemoryReader>(member.bytes(), 1);
    auto* source_view = source.get();
    auto decoder = GzipDecoder::create(std::move(source));
    EXPECT_EQ(source_view->consumed(), header.size());

    auto failing = GzipDecoder::create(std::make_unique<MemoryReader>("not gzip at all"));
    std::byte out[16];
    for (int i = 0; i < 2; ++i) {
        auto n = failing->read(out);
        ASSERT_FALSE(n);
        EXPECT_EQ(platform::render(n.error()), kInvalidHeader);
    }
}

// Read byte by byte, or with the source's first piece ending where the trailer
// begins, the source gives up no byte after the member.
TEST(GzipMember, BytesAfterTheMemberAreNotRead) {
    const Member member;
    const std::string body = member.bytes();
    const std::pair<std::size_t, std::size_t> steps[] = {
        {1, 1}, {1, 65536}, {body.size() - 8, 1}, {body.size() - 8, 65536}};
    for (auto [source_step, read_step] : steps) {
        auto source =
            std::make_unique<MemoryReader>(body + Member().bytes() + "trailing", source_step);
        auto* source_view = source.get();
        auto decoder = GzipDecoder::create(std::move(source));
        auto outcome = read_outcome(*decoder, read_step);
        EXPECT_EQ(outcome.bytes, member.payload);
        EXPECT_EQ(outcome.error_text(), "");
        std::byte more[8];
        EXPECT_EQ(decoder->read(more), 0u);
        EXPECT_EQ(source_view->consumed(), body.size()) << source_step << ", " << read_step;
    }
}

TEST(GzipMember, AFailureBelowPassesThroughUnchanged) {
    const IoError below = IoError::message(platform::IoErrorKind::InvalidData, "from below");
    const std::string body = Member().bytes();
    for (std::size_t cut : {std::size_t{0}, std::size_t{4}, body.size() / 2, body.size() - 3}) {
        EXPECT_EQ(decode(body.substr(0, cut), kSplits[1], below).error_text(), "from below") << cut;
    }
}

// ---- the decompression bomb -------------------------------------------------

// 256 MiB of zeros in about 256 KiB: one mebibyte deflated with a full flush
// (so it refers to nothing before it) stands 256 times, then a final empty block.
std::string zero_bomb() {
    const std::string zeros(1 << 20, '\0');
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    char out[65536];
    auto deflate_into = [&](int flush) {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof out;
        deflate(&stream, flush);
        EXPECT_EQ(stream.avail_in, 0u);
        return std::string(out, sizeof out - stream.avail_out);
    };
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    const std::string mebibyte = deflate_into(Z_FULL_FLUSH);
    const std::string end = deflate_into(Z_FINISH);
    deflateEnd(&stream);
    std::string body = Member().header();
    for (int i = 0; i < 256; ++i) body += mebibyte;
    // No read gets as far as the trailer, so it holds nothing.
    return body + end + std::string(8, '\0');
}

TEST(GzipBomb, OnlyWhatIsReadIsInflated) {
    const std::string body = zero_bomb();
    ASSERT_GT(body.size(), 4 * GzipDecoder::kInputBufferSize);
    for (std::size_t read_step : {std::size_t{65536}, std::size_t{1000000}}) {
        auto source = std::make_unique<MemoryReader>(body);
        auto* source_view = source.get();
        auto decoder = GzipDecoder::create(std::move(source));
        auto outcome = read_outcome(*decoder, read_step, kCollectorReadLimit);
        EXPECT_EQ(outcome.bytes.size(), kCollectorReadLimit);
        EXPECT_EQ(outcome.error_text(), "");
        // 10 MiB of zeros take about 10 KiB of DEFLATE data: the first input
        // buffer holds them, and nothing after it is read.
        EXPECT_LE(source_view->consumed(), GzipDecoder::kInputBufferSize) << read_step;
    }
}

TEST(GzipBomb, TheCollectorLimitStopsTheThirdPartyBomb) {
    const std::string body = load("scrapy/bomb-gzip.bin");
    for (std::size_t source_step : {SIZE_MAX, std::size_t{1}}) {
        auto decoder = GzipDecoder::create(std::make_unique<MemoryReader>(body, source_step));
        auto outcome = read_outcome(*decoder, 65536, kCollectorReadLimit);
        EXPECT_EQ(outcome.bytes.size(), kCollectorReadLimit) << source_step;
        EXPECT_EQ(outcome.error_text(), "") << source_step;
    }
}

}  // namespace
