// The check shared by the decoder fuzz targets: a body decodes to the same
// bytes and the same failure whether it arrives whole or cut into pieces.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/support/decode_harness.h"

namespace fuzzing {

// Enough output to pass every buffer size many times over, while a bomb
// stays cheap.
constexpr std::size_t kOutputLimit = 1 << 20;

// The first byte of the input says how the body is cut; the rest is the body.
template <typename MakeStage>
int check_cut_invariance(const MakeStage& make, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const testing_support::Split whole{"whole", SIZE_MAX, 65536};
    const testing_support::Split cut{"cut", std::size_t{data[0]} % 16 + 1,
                                     std::size_t{data[0]} / 16 * 37 + 1};
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto a = testing_support::decode_with(make, body, whole, std::nullopt, kOutputLimit);
    const auto b = testing_support::decode_with(make, body, cut, std::nullopt, kOutputLimit);
    if (a.bytes != b.bytes || a.error_text() != b.error_text()) std::abort();
    return 0;
}

}  // namespace fuzzing
