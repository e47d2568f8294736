// Sizes computed from what a file claims, checked rather than left to wrap: a product that
// does not fit is reported, never reduced modulo 2^64 or, in a 32-bit build, 2^32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace xbmbase {

[[nodiscard]] constexpr std::optional<uint64_t> checkedMul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

[[nodiscard]] constexpr std::optional<uint64_t> checkedAdd(uint64_t a, uint64_t b) {
    if (b > std::numeric_limits<uint64_t>::max() - a) return std::nullopt;
    return a + b;
}

// The value as a size_t, where this build can address that many bytes.
[[nodiscard]] constexpr std::optional<size_t> checkedSize(uint64_t value) {
    if (value > std::numeric_limits<size_t>::max()) return std::nullopt;
    return static_cast<size_t>(value);
}

}  // namespace xbmbase
