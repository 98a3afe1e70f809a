// libFuzzer target for the international-domain-name step: any bytes map, check and encode
// without a crash or a read out of bounds; an ASCII form it gives is ASCII and gives itself
// back when put through the step again (its "xn--" labels decode and pass the same checks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_client/url/idna.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto ascii = http::idna_to_ascii(input);
    if (!ascii) return 0;
    for (char c : *ascii) {
        if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    auto again = http::idna_to_ascii(*ascii);
    if (!again || *again != *ascii) std::abort();
    return 0;
}
