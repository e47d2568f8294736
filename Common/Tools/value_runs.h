// Runs of entries in the layouts XBM files nearly always use, "0xNN, " for 8-bit data (and
// "0xNN , " as this module writes it) and "0xNNNN, " for 16-bit data, decoded several at a time
// with the processor's vector instructions. Any other text is left to the general parser.
#pragma once

#include <cstdint>

namespace xbm {

// Decodes entries from at while they have exactly one of the layouts, filling row bytes from
// index (below bytes); returns the index reached. at then stands just past the comma of the
// last entry taken, and is unchanged when none was. Reads up to kRunReadAhead bytes past any
// byte of the text it looks at, so the text must be followed by that many readable bytes; the
// text ends at a NUL, which no layout matches.
using RunDecoder = uint32_t (*)(const char*& at, uint8_t* row, uint32_t index, uint32_t bytes);

inline constexpr uint32_t kRunReadAhead = 64;

// Every decoder for elements of step row bytes (1 or 2) that this processor can run, the
// widest first; the narrower ones are there so that each can be held to the same results.
struct RunDecoders {
    RunDecoder decoders[3];
    uint32_t count;
};
[[nodiscard]] RunDecoders runDecodersFor(uint32_t step);

// The widest of them; null where there is no vector unit to use, and the general parser does
// everything.
[[nodiscard]] RunDecoder runDecoderFor(uint32_t step);

}  // namespace xbm
