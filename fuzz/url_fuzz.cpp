// libFuzzer target for the URL parser: any input parses or fails without a crash or a read
// out of bounds, alone and against bases of each kind, and every URL it writes reads back
// as the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_urls.h"
#include "http_client/url/url.h"

namespace {

void check_reads_back(const http::Url& url) {
    auto again = http::Url::parse(url.href());
    if (!again || again->href() != url.href()) std::abort();
}

void parse_and_check(std::string_view input, const http::Url* base) {
    if (auto url = http::Url::parse(input, base)) check_reads_back(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const http::Url special =
        fuzzing::base_url("http://user:pass@example.com:8080/dir/file?q#f");
    static const http::Url file = fuzzing::base_url("file:///C:/dir/file");
    static const http::Url other = fuzzing::base_url("sc://host/a/b?q");
    static const http::Url opaque = fuzzing::base_url("mailto:x@example.com");
    std::string_view input(reinterpret_cast<const char*>(data), size);
    parse_and_check(input, nullptr);
    parse_and_check(input, &special);
    parse_and_check(input, &file);
    parse_and_check(input, &other);
    parse_and_check(input, &opaque);
    return 0;
}
