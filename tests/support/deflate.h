// Compressed test inputs made with zlib's own deflate: raw DEFLATE data
// (window bits -15) for members the tests assemble byte by byte, or a whole
// gzip member from zlib's writer (window bits 31).
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace testing_support {

inline constexpr int kRawDeflate = -15;
inline constexpr int kZlibGzip = 15 + 16;

// Empty when zlib refuses, which no test input should make it do.
inline std::string zlib_deflate(std::string_view data, int window_bits, int level = 6) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

}  // namespace testing_support
