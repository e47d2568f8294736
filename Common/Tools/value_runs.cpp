// The vector decoders of value_runs.h. Every entry is checked byte for byte against its layout
// before any of it is taken, so an entry they take decodes exactly as the general parser would
// decode it: "0x", two or four hex digits (which the parser can take neither as more digits nor
// as an overflow) and the comma the parser would find next. The blank after the comma, which
// the next entry's parse skips, is needed only where the next entry is taken too.
#include "Tools/value_runs.h"

#include <array>
#include <cstring>

#if !defined(XBM_FORCE_SCALAR) && !defined(XBM_FORCE_SSE2) && defined(__x86_64__)
#define XBM_RUNS_AVX2 1
#if !defined(XBM_FORCE_AVX2)
#define XBM_RUNS_AVX512 1
#endif
#endif
#if !defined(XBM_FORCE_SCALAR) && defined(__SSE2__)
#define XBM_RUNS_SSE2 1
#endif
#if defined(XBM_RUNS_AVX2) || defined(XBM_RUNS_SSE2)
#include <immintrin.h>
#endif
#if defined(XBM_RUNS_AVX2) || defined(XBM_RUNS_AVX512)
#include <cpuid.h>
#endif
#include <bit>

namespace xbm {
namespace {

struct Layout {
    uint32_t period;  // from one entry's '0' to the next one's
    uint32_t digits;  // 2 for 8-bit elements, 4 for 16-bit ones
    uint32_t comma;   // where the comma stands in an entry; blanks fill the rest after the digits
};

[[maybe_unused]] constexpr Layout kByteEntries{6, 2, 4};        // "0xNN, "
[[maybe_unused]] constexpr Layout kByteEntriesSpaced{7, 2, 5};  // "0xNN , "
[[maybe_unused]] constexpr Layout kByteEntriesTight{5, 2, 4};   // "0xNN,"
[[maybe_unused]] constexpr Layout kShortEntries{8, 4, 6};       // "0xNNNN, "
[[maybe_unused]] constexpr Layout kShortEntriesTight{7, 4, 6};  // "0xNNNN,"

// From just past an entry's comma to the start of the next entry.
[[maybe_unused]] constexpr uint32_t pastComma(Layout layout) {
    return layout.period - layout.comma - 1;
}

enum class Role : uint8_t { zero, ex, digit, blank, comma, gap };

[[maybe_unused]] constexpr Role roleAt(Layout layout, uint32_t k) {
    const uint32_t offset = k % layout.period;
    if (offset == 0) return Role::zero;
    if (offset == 1) return Role::ex;
    if (offset < 2 + layout.digits) return Role::digit;
    if (offset == layout.comma) return Role::comma;
    return offset + 1 == layout.period ? Role::gap : Role::blank;
}

// The tables for a vector of Width bytes, which holds Width / period whole entries.
template <Layout L, uint32_t Width>
struct Tables {
    static constexpr uint32_t entries = Width / L.period;
    static constexpr uint32_t used = entries * L.period;

    // The fixed bytes of the layout; 'x' is compared after its case bit is set.
    static constexpr std::array<char, Width> pattern = [] {
        std::array<char, Width> t{};
        for (uint32_t k = 0; k < used; ++k) {
            const Role role = roleAt(L, k);
            t[k] = role == Role::zero    ? '0'
                   : role == Role::ex    ? 'x'
                   : role == Role::comma ? ','
                   : role == Role::digit ? '\0'
                                         : ' ';
        }
        return t;
    }();
    static constexpr std::array<char, Width> caseBit = [] {
        std::array<char, Width> t{};
        for (uint32_t k = 0; k < used; ++k) t[k] = roleAt(L, k) == Role::ex ? 0x20 : 0;
        return t;
    }();
    // A bit for each byte of the vector, up to 64 of them.
    static constexpr uint64_t fixedBits = [] {
        uint64_t bits = 0;
        for (uint32_t k = 0; k < used; ++k) {
            if (roleAt(L, k) != Role::digit && roleAt(L, k) != Role::gap) bits |= uint64_t{1} << k;
        }
        return bits;
    }();
    static constexpr uint64_t gapBits = [] {
        uint64_t bits = 0;
        for (uint32_t k = 0; k < used; ++k) {
            if (roleAt(L, k) == Role::gap) bits |= uint64_t{1} << k;
        }
        return bits;
    }();
    static constexpr uint64_t digitBits = [] {
        uint64_t bits = 0;
        for (uint32_t k = 0; k < used; ++k) {
            if (roleAt(L, k) == Role::digit) bits |= uint64_t{1} << k;
        }
        return bits;
    }();
    // Where each row byte's digit pair begins, in row order: an element's low byte comes first,
    // from its last two digits.
    static constexpr std::array<uint8_t, entries*(L.digits / 2)> pairs = [] {
        std::array<uint8_t, entries*(L.digits / 2)> t{};
        uint32_t n = 0;
        for (uint32_t j = 0; j < entries; ++j) {
            for (uint32_t d = L.digits; d >= 2; d -= 2)
                t[n++] = static_cast<uint8_t>(j * L.period + d);
        }
        return t;
    }();
};

struct Valid {
    uint32_t entries;  // at the start of the vector, each one to be taken
    bool more;         // the last of them is followed by its blank: the next may be taken too
};

// The entries at the start of a vector that may be taken, from the compare masks.
template <Layout L, uint32_t Width>
inline Valid validEntries(uint64_t fixedOk, uint64_t digitOk, uint32_t room) {
    using T = Tables<L, Width>;
    const uint64_t bad = (~fixedOk & T::fixedBits) | (~digitOk & T::digitBits);
    const uint64_t gapBad = ~fixedOk & T::gapBits;
    uint32_t n = bad == 0 ? T::entries : static_cast<uint32_t>(std::countr_zero(bad)) / L.period;
    bool more = n == T::entries;
    if (gapBad != 0) {
        const uint32_t gapped = static_cast<uint32_t>(std::countr_zero(gapBad)) / L.period + 1;
        if (gapped <= n) {
            n = gapped;
            more = false;
        }
    }
    if (room < n) {
        n = room;
        more = false;
    }
    return {n, more};
}

// Moves past the m entries just taken; true when the loop goes on. A whole vector's entries,
// with the next one's blank, move by the vector's length, which does not wait for the checks,
// so the next load need not wait for them either.
template <Layout L, uint32_t Width, uint32_t Step>
inline bool passEntries(uint32_t m, bool more, const char*& p, uint32_t& index, uint32_t& taken) {
    using T = Tables<L, Width>;
    if (m == T::entries && more) {
        index += T::entries * Step;
        p += T::used;
        taken += T::entries;
        return true;
    }
    index += m * Step;
    p += m * L.period;
    taken += m;
    return false;
}

#if defined(XBM_RUNS_AVX2)

template <Layout L>
struct Gather32 {
    using T = Tables<L, 32>;
    // Row bytes whose pair lies in the low 16 bytes; every pair lies within one half.
    static constexpr uint32_t low = [] {
        uint32_t n = 0;
        for (const uint8_t p : T::pairs) n += p < 16 ? 1 : 0;
        return n;
    }();
    static constexpr std::array<char, 32> control = [] {
        std::array<char, 32> t{};
        for (auto& c : t) c = static_cast<char>(0x80);
        uint32_t lowAt = 0;
        uint32_t highAt = 16;
        for (const uint8_t p : T::pairs) {
            if (p < 16) {
                t[lowAt++] = static_cast<char>(p);
            } else {
                t[highAt++] = static_cast<char>(p - 16);
            }
        }
        return t;
    }();
    static_assert([] {
        for (const uint8_t p : T::pairs) {
            if (p % 16 == 15) return false;
        }
        return low < 8;
    }());
};

// 0-15 with their four bits in the other order.
alignas(32) constexpr char kReversedNibbles[32] = {0,  8,  4,  12, 2,  10, 6, 14, 1,  9, 5,
                                                   13, 3,  11, 7,  15, 0,  8, 4,  12, 2, 10,
                                                   6,  14, 1,  9,  5,  13, 3, 11, 7,  15};

template <Layout L, uint32_t Step>
__attribute__((target("avx2"))) uint32_t avx2Loop(const char*& at, const char* p, uint8_t* row,
                                                  uint32_t index, uint32_t bytes) {
    using T = Tables<L, 32>;
    using G = Gather32<L>;
    const __m256i pattern = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T::pattern.data()));
    const __m256i caseBit = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T::caseBit.data()));
    const __m256i control = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(G::control.data()));
    const __m256i reversed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kReversedNibbles));
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i lowerA = _mm256_set1_epi8('a');
    const __m256i five = _mm256_set1_epi8(5);
    const __m256i lowCase = _mm256_set1_epi8(0x20);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i letter = _mm256_set1_epi8(0x40);
    uint32_t taken = 0;
    while (bytes - index >= Step) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const auto fixedOk = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, caseBit), pattern)));
        const __m256i d = _mm256_sub_epi8(v, zero);
        const __m256i h = _mm256_sub_epi8(_mm256_or_si256(v, lowCase), lowerA);
        const __m256i isDigit = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d),
                                                _mm256_cmpeq_epi8(_mm256_min_epu8(h, five), h));
        const auto digitOk = static_cast<uint32_t>(_mm256_movemask_epi8(isDigit));
        const Valid valid = validEntries<L, 32>(fixedOk, digitOk, (bytes - index) / Step);
        const uint32_t m = valid.entries;
        if (m == 0) break;

        // A digit's value is its low four bits, plus 9 for a letter.
        const __m256i value = _mm256_add_epi8(
            _mm256_and_si256(v, nibble),
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(v, letter), letter), nine));
        const __m256i r = _mm256_shuffle_epi8(reversed, value);
        // Each byte with the reversed next digit above it: the row byte of the pair it starts.
        const __m256i pair = _mm256_or_si256(r, _mm256_slli_epi16(_mm256_bsrli_epi128(r, 1), 4));
        const __m256i gathered = _mm256_shuffle_epi8(pair, control);
        const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(gathered)));
        const auto high =
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(gathered, 1)));
        const uint64_t out = low | high << (8 * G::low);
        // Bytes stored past the entries taken are the row's own later bytes, which the decoding
        // of the rest of the row overwrites.
        if (bytes - index >= sizeof out) {
            std::memcpy(row + index, &out, sizeof out);
        } else {
            std::memcpy(row + index, &out, m * Step);
        }
        if (!passEntries<L, 32, Step>(m, valid.more, p, index, taken)) break;
    }
    if (taken != 0) at = p - pastComma(L);
    return index;
}

// The loops of one instruction set, for runsOf.
struct Avx2 {
    template <Layout L, uint32_t Step>
    static uint32_t loop(const char*& at, const char* p, uint8_t* row, uint32_t index,
                         uint32_t bytes) {
        return avx2Loop<L, Step>(at, p, row, index, bytes);
    }
};

#endif  // XBM_RUNS_AVX2

#if defined(XBM_RUNS_AVX512)

// Where each row byte's two digits stand in a 64-byte vector, the first and the second; the
// bytes past the entries gather anything, and are not stored.
template <Layout L>
struct Gather64 {
    using T = Tables<L, 64>;
    static constexpr std::array<char, 64> first = [] {
        std::array<char, 64> t{};
        for (size_t k = 0; k < T::pairs.size(); ++k) t[k] = static_cast<char>(T::pairs[k]);
        return t;
    }();
    static constexpr std::array<char, 64> second = [] {
        std::array<char, 64> t{};
        for (size_t k = 0; k < T::pairs.size(); ++k) t[k] = static_cast<char>(T::pairs[k] + 1);
        return t;
    }();
};

#define XBM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The reversed nibbles in every lane. The forms of the intrinsics without a mask start from an
// undefined vector, which this compiler's headers take for an uninitialised read.
constexpr std::array<char, 64> kReversedNibbles64 = [] {
    std::array<char, 64> t{};
    for (size_t k = 0; k < t.size(); ++k) t[k] = kReversedNibbles[k % 16];
    return t;
}();
constexpr __mmask64 kAll = ~__mmask64{0};

// As avx2Loop, twice the entries at a time: the digit pairs are gathered from anywhere in the
// vector, and exactly the bytes made are stored.
template <Layout L, uint32_t Step>
XBM_AVX512 uint32_t avx512Loop(const char*& at, const char* p, uint8_t* row, uint32_t index,
                               uint32_t bytes) {
    using T = Tables<L, 64>;
    using G = Gather64<L>;
    const __m512i pattern = _mm512_loadu_si512(T::pattern.data());
    const __m512i caseBit = _mm512_loadu_si512(T::caseBit.data());
    const __m512i first = _mm512_loadu_si512(G::first.data());
    const __m512i second = _mm512_loadu_si512(G::second.data());
    const __m512i reversed = _mm512_loadu_si512(kReversedNibbles64.data());
    const __m512i zero = _mm512_set1_epi8('0');
    const __m512i nine = _mm512_set1_epi8(9);
    const __m512i lowerA = _mm512_set1_epi8('a');
    const __m512i five = _mm512_set1_epi8(5);
    const __m512i lowCase = _mm512_set1_epi8(0x20);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i letter = _mm512_set1_epi8(0x40);
    uint32_t taken = 0;
    while (bytes - index >= Step) {
        const __m512i v = _mm512_loadu_si512(p);
        const uint64_t fixedOk = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, caseBit), pattern);
        const __m512i d = _mm512_sub_epi8(v, zero);
        const __m512i h = _mm512_sub_epi8(_mm512_or_si512(v, lowCase), lowerA);
        const uint64_t digitOk = _mm512_cmple_epu8_mask(d, nine) | _mm512_cmple_epu8_mask(h, five);
        const Valid valid = validEntries<L, 64>(fixedOk, digitOk, (bytes - index) / Step);
        const uint32_t m = valid.entries;
        if (m == 0) break;

        // A digit's value is its low four bits, plus 9 for a letter; every byte stays below 16,
        // so the shift below moves no bit into the next byte.
        const __m512i value =
            _mm512_add_epi8(_mm512_and_si512(v, nibble),
                            _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(v, letter), nine));
        const __m512i r = _mm512_shuffle_epi8(reversed, value);
        const __m512i out =
            _mm512_or_si512(_mm512_maskz_permutexvar_epi8(kAll, first, r),
                            _mm512_slli_epi16(_mm512_maskz_permutexvar_epi8(kAll, second, r), 4));
        const uint32_t count = m * Step;
        const uint64_t stored = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        _mm512_mask_storeu_epi8(row + index, stored, out);
        if (!passEntries<L, 64, Step>(m, valid.more, p, index, taken)) break;
    }
    if (taken != 0) at = p - pastComma(L);
    return index;
}

// The loops of one instruction set, for runsOf.
struct Avx512 {
    template <Layout L, uint32_t Step>
    static uint32_t loop(const char*& at, const char* p, uint8_t* row, uint32_t index,
                         uint32_t bytes) {
        return avx512Loop<L, Step>(at, p, row, index, bytes);
    }
};

#undef XBM_AVX512

#endif  // XBM_RUNS_AVX512

#if defined(XBM_RUNS_SSE2)

template <Layout L, uint32_t Step>
uint32_t sse2Loop(const char*& at, const char* p, uint8_t* row, uint32_t index, uint32_t bytes) {
    using T = Tables<L, 16>;
    const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T::pattern.data()));
    const __m128i caseBit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T::caseBit.data()));
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i lowerA = _mm_set1_epi8('a');
    const __m128i five = _mm_set1_epi8(5);
    const __m128i lowCase = _mm_set1_epi8(0x20);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i letter = _mm_set1_epi8(0x40);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi8(2);
    uint32_t taken = 0;
    while (bytes - index >= Step) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto fixedOk = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, caseBit), pattern)));
        const __m128i d = _mm_sub_epi8(v, zero);
        const __m128i h = _mm_sub_epi8(_mm_or_si128(v, lowCase), lowerA);
        const __m128i isDigit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d),
                                             _mm_cmpeq_epi8(_mm_min_epu8(h, five), h));
        const auto digitOk = static_cast<uint32_t>(_mm_movemask_epi8(isDigit));
        const Valid valid = validEntries<L, 16>(fixedOk, digitOk, (bytes - index) / Step);
        const uint32_t m = valid.entries;
        if (m == 0) break;

        const __m128i value =
            _mm_add_epi8(_mm_and_si128(v, nibble),
                         _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, letter), letter), nine));
        // The four bits reversed by shifts; no bit crosses into the neighbouring byte unmasked.
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, one), 3),
                                                    _mm_slli_epi16(_mm_and_si128(value, two), 1)),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi16(value, 1), two),
                                                    _mm_and_si128(_mm_srli_epi16(value, 3), one)));
        const __m128i pair = _mm_or_si128(r, _mm_slli_epi16(_mm_srli_si128(r, 1), 4));
        alignas(16) uint8_t bytesOf[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytesOf), pair);
        const uint32_t count = m * Step;
        for (uint32_t k = 0; k < count; ++k) row[index + k] = bytesOf[T::pairs[k]];
        if (!passEntries<L, 16, Step>(m, valid.more, p, index, taken)) break;
    }
    if (taken != 0) at = p - pastComma(L);
    return index;
}

// The loops of one instruction set, for runsOf.
struct Sse2 {
    template <Layout L, uint32_t Step>
    static uint32_t loop(const char*& at, const char* p, uint8_t* row, uint32_t index,
                         uint32_t bytes) {
        return sse2Loop<L, Step>(at, p, row, index, bytes);
    }
};

#endif  // XBM_RUNS_SSE2

// The layout is told by the bytes after the first entry's digits; any byte read here lies
// within the read-ahead, and a wrong guess only makes the first entry fail its check.
template <class Isa, uint32_t Step>
[[maybe_unused]] uint32_t runsOf(const char*& at, uint8_t* row, uint32_t index, uint32_t bytes) {
    const char* p = at;
    while (*p == ' ') ++p;
    if constexpr (Step == 1) {
        if (p[4] != ',') return Isa::template loop<kByteEntriesSpaced, 1>(at, p, row, index, bytes);
        if (p[5] == ' ') return Isa::template loop<kByteEntries, 1>(at, p, row, index, bytes);
        return Isa::template loop<kByteEntriesTight, 1>(at, p, row, index, bytes);
    } else {
        if (p[7] == ' ') return Isa::template loop<kShortEntries, 2>(at, p, row, index, bytes);
        return Isa::template loop<kShortEntriesTight, 2>(at, p, row, index, bytes);
    }
}

#if defined(XBM_RUNS_AVX2) || defined(XBM_RUNS_AVX512)
struct ProcessorFeatures {
    bool avx2 = false;
    bool avx512 = false;
};

// Asked on the first decode, not at load: the compiler's own feature probe is a load-time
// initialiser in every binary that uses it, and each processor query it makes traps to the
// hypervisor on a virtual machine, so every start paid for it, decode or not.
ProcessorFeatures queryProcessor() {
    ProcessorFeatures found;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return found;
    // The system must save the wide registers across switches, or the instructions fault.
    unsigned saved = 0, savedHigh = 0;
    __asm__("xgetbv" : "=a"(saved), "=d"(savedHigh) : "c"(0));
    const bool ymm = (saved & 0x6u) == 0x6u;
    const bool zmm = (saved & 0xe6u) == 0xe6u;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return found;
    found.avx2 = ymm && (b & bit_AVX2) != 0;
    found.avx512 =
        zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (c & bit_AVX512VBMI) != 0;
    return found;
}

const ProcessorFeatures& processorFeatures() {
    static const ProcessorFeatures features = queryProcessor();
    return features;
}
#endif

}  // namespace

RunDecoders runDecodersFor(uint32_t step) {
    RunDecoders found{};
    [[maybe_unused]] const auto add = [&found](RunDecoder decoder) {
        found.decoders[found.count++] = decoder;
    };
#if defined(XBM_RUNS_AVX512)
    if (processorFeatures().avx512) add(step == 1 ? &runsOf<Avx512, 1> : &runsOf<Avx512, 2>);
#endif
#if defined(XBM_RUNS_AVX2)
    if (processorFeatures().avx2) add(step == 1 ? &runsOf<Avx2, 1> : &runsOf<Avx2, 2>);
#endif
#if defined(XBM_RUNS_SSE2)
    add(step == 1 ? &runsOf<Sse2, 1> : &runsOf<Sse2, 2>);
#endif
    static_cast<void>(step);
    return found;
}

RunDecoder runDecoderFor(uint32_t step) {
    const RunDecoders found = runDecodersFor(step);
    return found.count != 0 ? found.decoders[0] : nullptr;
}

}  // namespace xbm
