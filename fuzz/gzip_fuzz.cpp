// libFuzzer target: any bytes as a gzip-coded body. Decoding must not crash,
// inflates only the bounded output read, and must come out the same however
// the body arrives and however large the reads.
#include "fuzz/cut_invariance.h"
#include "http_client/body/gzip_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::check_cut_invariance(&http::GzipDecoder::create, data, size);
}
