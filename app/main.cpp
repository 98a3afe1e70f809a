// The program's entry: the probe table, the run, the report and the exit.
#include <array>
#include <string>
#include <string_view>

#include "app/fetch.h"
#include "platform/console.h"

namespace {

struct Probe {
    std::string_view url;
    std::string_view marker;
    std::string_view missing_marker_text;
};

// Run in this order; the ports are deliberately not ascending.
constexpr std::array<Probe, 3> kProbes{{
    {"http://127.0.0.1:8112/report.txt", "ALIVE", "expect body contains \"ALIVE\""},
    {"http://127.0.0.1:8114/health", "zantovel_door", "expect body contains \"zantovel_door\""},
    {"http://127.0.0.1:8113/health", "quorl_bucket", "expect body contains \"quorl_bucket\""},
}};

constexpr std::string_view kSuccessLine = "quorl green\n";
constexpr std::string_view kStatusFailurePrefix = "expect status 200 got ";
constexpr int kPassedStatus = 0;
constexpr int kFailedStatus = 1;

// The probe's failure text, or nothing when it passed. The body goes when this
// returns, so at most one body is held at a time.
std::optional<std::string> check(const Probe& probe) {
    auto result = app::fetch(probe.url);
    if (!result) return std::move(result.error());
    if (result->status != 200)
        return std::string(kStatusFailurePrefix) + std::to_string(result->status);
    if (!result->body.contains(probe.marker)) return std::string(probe.missing_marker_text);
    return std::nullopt;
}

[[noreturn]] void fail(const std::string& text) {
    platform::print_or_exit(platform::StdStream::Err, text);
    platform::print_or_exit(platform::StdStream::Err, "\n");
    platform::exit_process(kFailedStatus);
}

}  // namespace

int main() {
    platform::start_process();
    for (const Probe& probe : kProbes) {
        if (auto failure = check(probe)) fail(*failure);
    }
    platform::print_or_exit(platform::StdStream::Out, kSuccessLine);
    platform::exit_process(kPassedStatus);
}
