// The byte classes of a line as the line reader sees them, shared by the reader of one line at a
// time (line_reader.cpp) and the load's streaming cursor (stream_cursor.cpp), so that both take
// exactly the same bytes as text.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tools/Tools.h"
#include "Tools/text.h"

namespace xbm {

inline constexpr int32_t kLineMax = static_cast<int32_t>(kLineBufferSize - 1);

// The first byte at or after i (below n) that needs a look of its own: a control byte (TAB, LF
// and CR among them), DEL or a byte of 0x80 or above; n when there is none. content is set when
// a byte other than a space comes before it. Plain text is skipped a block at a time.
inline int32_t nextSpecial(const char* buffer, int32_t i, int32_t n, bool& content) {
#if defined(__SSE2__)
    // Plain text, 0x20 to 0x7E, moved onto the lowest signed values: one compare then tells it
    // from every other byte.
    const __m128i shift = _mm_set1_epi8(0x60);
    const __m128i limit = _mm_set1_epi8(static_cast<char>(0xDF));
    const auto special = [&](int32_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at));
        const __m128i plain = _mm_cmpgt_epi8(limit, _mm_add_epi8(v, shift));
        return ~static_cast<uint32_t>(_mm_movemask_epi8(plain)) & 0xFFFFu;
    };
    for (; !content && i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
        const uint32_t found = special(i);
        const uint32_t text =
            ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) &
            0xFFFFu;
        const uint32_t before = found != 0 ? (1u << __builtin_ctz(found)) - 1u : 0xFFFFu;
        if ((text & before) != 0) content = true;
        if (found != 0) return i + __builtin_ctz(found);
    }
    for (; i + 32 <= n; i += 32) {
        const uint32_t found = special(i) | special(i + 16) << 16;
        if (found != 0) return i + __builtin_ctz(found);
    }
    for (; i + 16 <= n; i += 16) {
        const uint32_t found = special(i);
        if (found != 0) return i + __builtin_ctz(found);
    }
#else
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t high = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, buffer + i, sizeof x);
        const uint64_t y = x ^ (0x7F * ones);
        // Exact as a whole: some byte is below 0x20, has its top bit set, or is 0x7F.
        const uint64_t special = (x | ((x - 0x20 * ones) & ~x) | ((y - ones) & ~y)) & high;
        if (special != 0) break;
        if (x != 0x20 * ones) content = true;
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(buffer[i]);
        if (c < 0x20 || c >= 0x7F) return i;
        if (c != ' ') content = true;
    }
    return n;
}

}  // namespace xbm
