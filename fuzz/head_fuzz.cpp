// Fuzzes the response head parser through the real connection buffer, then
// frames and reads whatever body follows, and checks that a marker looked for
// in the body's bytes is found exactly when it stands in its text. The first
// input byte picks how many bytes each read hands out, so lines split at
// every place get exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_client/body/body_text.h"
#include "http_client/body/framing.h"
#include "http_client/wire/response_head.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t step = data[0] == 0 ? SIZE_MAX : data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    auto connection = std::make_unique<http::Connection>(
        std::make_unique<testing_support::MemoryStream>(input, step));
    auto head = http::read_response_head(*connection);
    if (!head) {
        (void)http::render(head.error());
        return 0;
    }
    auto text = http::read_text(http::make_body_reader(*head, std::move(connection)));
    if (!text) return 0;
    // Markers are looked for in the bytes; they must be found exactly when
    // they stand in the text.
    const std::string lossy = text->str();
    for (std::string_view marker :
         {"ALIVE", "zantovel_door", "quorl_bucket", "A", "\xEF\xBF\xBD"}) {
        if (text->contains(marker) != (lossy.find(marker) != std::string::npos)) std::abort();
    }
    return 0;
}
