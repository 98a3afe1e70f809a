// libFuzzer target: any bytes as a chunked body. Decoding must not crash, and
// must come out the same however the body arrives and however large the reads.
#include "fuzz/cut_invariance.h"
#include "http_client/body/chunked_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto make = [](std::unique_ptr<http::Reader> source) {
        return std::make_unique<http::ChunkedDecoder>(std::move(source));
    };
    return fuzzing::check_cut_invariance(make, data, size);
}
