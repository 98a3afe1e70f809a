// Parsing speed of the URL parser: every input of the WHATWG URL test data against its base,
// the probes' plain http URLs, a redirect-style reference, and a host that needs IDNA.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "http_client/url/url.h"
#include "tests/support/json.h"

namespace {

struct Case {
    std::string input;
    std::optional<http::Url> base;
};

const std::vector<Case>& test_data_cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        auto data = testing_support::read_json_file(MEVO_TEST_DATA "/wpt-url/urltestdata.json");
        if (!data) return out;
        for (const auto& c : data->array) {
            if (!c.is_object()) continue;
            Case entry{c.string_or("input"), std::nullopt};
            if (const auto* base = c.find("base"); base != nullptr && base->is_string()) {
                auto parsed = http::Url::parse(base->string);
                if (!parsed) continue;  // a failure case whose base fails already
                entry.base = std::move(*parsed);
            }
            out.push_back(std::move(entry));
        }
        return out;
    }();
    return cases;
}

void BM_UrlTestData(benchmark::State& state) {
    const auto& cases = test_data_cases();
    if (cases.empty()) {
        state.SkipWithError("cannot read urltestdata.json");
        return;
    }
    std::size_t bytes = 0;
    for (const auto& c : cases) bytes += c.input.size();
    for (auto _ : state) {
        for (const auto& c : cases) {
            auto url = http::Url::parse(c.input, c.base ? &*c.base : nullptr);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UrlTestData);

void parse_one(benchmark::State& state, const char* input, const char* base_text) {
    std::optional<http::Url> base;
    if (base_text != nullptr) {
        if (auto parsed = http::Url::parse(base_text)) base = std::move(*parsed);
    }
    for (auto _ : state) {
        auto url = http::Url::parse(input, base ? &*base : nullptr);
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK_CAPTURE(parse_one, probe_url, "http://127.0.0.1:8112/report.txt", nullptr);
BENCHMARK_CAPTURE(parse_one, host_name, "https://www.example.com/path/to/page?q=1#top", nullptr);
BENCHMARK_CAPTURE(parse_one, redirect_reference, "../health?x=1", "http://127.0.0.1:8114/a/b/c");
BENCHMARK_CAPTURE(parse_one, idna_host,
                  "https://b\xC3\xBC"
                  "cher.example/",
                  nullptr);

}  // namespace
