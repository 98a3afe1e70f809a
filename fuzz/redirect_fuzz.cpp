// Fuzzes the redirect decision with arbitrary response heads: the first byte
// gives the redirects followed so far, the rest is read as a head through the
// real parser. Whatever the head holds, the decision is final, a redirect to a
// URL that reads back as itself, or one of the two errors a redirect can give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_urls.h"
#include "http_client/redirect.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const http::Url current = fuzzing::base_url("http://127.0.0.1:8112/dir/report.txt?q=1");
    if (size == 0) return 0;
    const int followed = data[0] % 8;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    http::Connection connection(std::make_unique<testing_support::MemoryStream>(input));
    auto head = http::read_response_head(connection);
    if (!head) return 0;
    auto decision = http::decide_redirect(*head, current, followed);
    if (auto* follow = std::get_if<http::FollowRedirect>(&decision)) {
        if (head->status < 300 || head->status > 398 || followed >= 4) std::abort();
        auto again = http::Url::parse(follow->next.href());
        if (!again || again->href() != follow->next.href()) std::abort();
    } else if (auto* error = std::get_if<http::TransportError>(&decision)) {
        if (error->kind != http::TransportKind::TooManyRedirects &&
            error->kind != http::TransportKind::BadUrl) {
            std::abort();
        }
        (void)http::render(*error);
    }
    return 0;
}
