// Fuzzes the response head parser through the real connection buffer, then
// frames and reads whatever body follows. The first input byte picks how many
// bytes each read hands out, so lines split at every place get exercised.
#include <cstddef>
#include <cstdint>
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
    if (text) (void)text->view().size();
    return 0;
}
