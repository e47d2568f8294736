// The vector decoders of runs of entries: each one this processor can run must take a prefix of
// what the general parser takes, decode it to the same bytes and stand where the parser would,
// and store nothing past the row.
#include "Tools/value_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Tools/row_decode.h"
#include "unit/unit_helpers.h"

namespace {

using xbmtest::hex;
using xbmtest::show;

constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardBytes = 80;

// Entries of one layout: "0x" and digits, then the separator.
std::string entries(int count, int digits, const char* separator, int seed) {
    std::string text = "  ";
    for (int i = 0; i < count; ++i) {
        char value[16];
        const unsigned v =
            static_cast<unsigned>(seed + i * 0x9E37) & (digits == 2 ? 0xFFu : 0xFFFFu);
        std::snprintf(value, sizeof value, i % 7 == 3 ? "0x%0*X" : "0x%0*x", digits, v);
        text += value;
        text += separator;
    }
    return text;
}

template <uint32_t Step>
void expectSameAsTheParser(xbm::RunDecoder decode, size_t which, const std::string& body,
                           uint32_t bytes) {
    // The text is followed by the room the decoders may read ahead into.
    const std::string text = body + std::string(xbm::kRunReadAhead + 2, '\0');
    std::vector<uint8_t> want(bytes + kGuardBytes, kGuard);
    const char* wantAt = text.c_str();
    const uint32_t wantIndex = xbm::decodeUsualEntries<Step>(wantAt, want.data(), 0, bytes);

    std::vector<uint8_t> have(bytes + kGuardBytes, kGuard);
    const char* at = text.c_str();
    const uint32_t taken = decode(at, have.data(), 0, bytes);
    const std::string name = "decoder " + std::to_string(which) + ", step " + std::to_string(Step) +
                             ", " + std::to_string(bytes) + " bytes: " + show(body, 80);
    ASSERT_LE(taken, wantIndex) << name;
    if (taken == 0) {
        EXPECT_EQ(at, text.c_str()) << name << ": moved without taking an entry";
    }
    for (size_t k = bytes; k < have.size(); ++k) {
        ASSERT_EQ(have[k], kGuard) << name << ": stored past the row, at " << k;
    }
    // The parser goes on from where the decoder stopped, and ends as it would alone.
    const uint32_t index = xbm::decodeUsualEntries<Step>(at, have.data(), taken, bytes);
    EXPECT_EQ(index, wantIndex) << name;
    EXPECT_EQ(at - text.c_str(), wantAt - text.c_str()) << name;
    have.resize(index);
    want.resize(wantIndex);
    EXPECT_EQ(have, want) << name << ": have " << hex(have) << ", want " << hex(want);
}

template <uint32_t Step>
void holdEveryDecoder(const std::vector<std::string>& texts) {
    const xbm::RunDecoders found = xbm::runDecodersFor(Step);
    for (uint32_t d = 0; d < found.count; ++d) {
        for (const std::string& text : texts) {
            for (const uint32_t bytes : {1u, 2u, 3u, 7u, 8u, 9u, 17u, 40u, 64u, 100u}) {
                expectSameAsTheParser<Step>(found.decoders[d], d, text, bytes);
            }
        }
    }
}

TEST(ValueRuns, EveryDecoderTakesWhatTheParserTakes) {
    struct Layout {
        int digits;
        const char* separator;
    };
    const Layout layouts[] = {{2, ", "}, {2, " , "}, {2, ","}, {4, ", "}, {4, ","}};
    std::vector<std::string> texts;
    for (const Layout& layout : layouts) {
        for (const int count : {0, 1, 2, 5, 9, 10, 11, 12, 13, 25, 70}) {
            texts.push_back(entries(count, layout.digits, layout.separator, count));
        }
        // One byte changed at every place of a run: what a vector must refuse, or take
        // exactly as the parser does.
        const std::string run = entries(24, layout.digits, layout.separator, 7);
        for (size_t k = 0; k < run.size(); ++k) {
            for (const char stray : {'g', 'X', ' ', ',', '7', '\0', '}', '\t'}) {
                std::string faulty = run;
                faulty[k] = stray;
                texts.push_back(faulty);
            }
        }
    }
    holdEveryDecoder<1>(texts);
    holdEveryDecoder<2>(texts);
}

}  // namespace
