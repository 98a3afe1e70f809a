// Decoding a 10 MiB gzip body from memory through GzipDecoder, against zlib's
// own streaming inflate (zlib reading the gzip wrapper itself) of the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/body/gzip_decoder.h"

namespace {

constexpr std::size_t kPlainSize = 10 * 1024 * 1024;
// zlib's window bits plus 16: zlib writes and reads the gzip wrapper itself.
constexpr int kZlibGzipWindowBits = 16 + 15;

// Text that compresses about as well as an HTML page: words from a small
// vocabulary in a reproducible pseudo-random order, with some markup.
std::string make_plain() {
    static constexpr const char* kWords[] = {
        "<div class=\"item\">",
        "</div>\n",
        "status",
        "health",
        "service",
        "the",
        "a",
        "of",
        "response",
        "report",
        "ok",
        "request",
        "time",
        "value",
        "<span>",
        "</span>",
        "and",
        "connection",
        "body",
        "marker",
        "probe",
        "server",
        "latency",
        "ms",
        "error",
        "none",
    };
    std::string out;
    out.reserve(kPlainSize + 64);
    std::uint32_t state = 12345;
    while (out.size() < kPlainSize) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t pick = state >> 16;
        if (pick % 7 == 0) {
            out += std::to_string(pick % 100000);
        } else {
            out += kWords[pick % std::size(kWords)];
        }
        out += ' ';
    }
    out.resize(kPlainSize);
    return out;
}

std::string gzip_of(const std::string& plain) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kZlibGzipWindowBits, 8,
                 Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

const std::string& gzip_body() {
    static const std::string body = gzip_of(make_plain());
    return body;
}

// The connection's buffer, as the decoder sees it: bytes handed out from
// memory without a copy of the whole body per run.
class ViewReader : public http::Reader {
  public:
    explicit ViewReader(std::string_view data) : data_(data) {}
    http::ReadResult read(std::span<std::byte> out) override {
        const std::size_t n = std::min(out.size(), data_.size());
        std::memcpy(out.data(), data_.data(), n);
        data_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view data_;
};

void BM_GzipDecoder(benchmark::State& state) {
    const std::string& body = gzip_body();
    std::vector<std::byte> out(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto decoder = http::GzipDecoder::create(std::make_unique<ViewReader>(body));
        std::size_t total = 0;
        for (;;) {
            auto n = decoder->read(out);
            if (!n) {
                state.SkipWithError("the body did not decode");
                break;
            }
            if (*n == 0) break;
            total += *n;
        }
        if (total != kPlainSize) state.SkipWithError("the body decoded to the wrong size");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlainSize));
    state.counters["coded_bytes"] = static_cast<double>(body.size());
}

void BM_ZlibGzipInflate(benchmark::State& state) {
    const std::string& body = gzip_body();
    std::vector<std::byte> out(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, kZlibGzipWindowBits);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(body.size());
        std::size_t total = 0;
        int status = Z_OK;
        while (status == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            total += out.size() - stream.avail_out;
        }
        inflateEnd(&stream);
        if (status != Z_STREAM_END || total != kPlainSize) {
            state.SkipWithError("the body did not inflate");
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlainSize));
}

}  // namespace

// Reads of 8 KiB and 64 KiB, as a body collector might make them.
BENCHMARK(BM_GzipDecoder)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibGzipInflate)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);
