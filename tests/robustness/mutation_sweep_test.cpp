// Every prefix of every fixture, and every fixture with one bit flipped at each position, through
// the probe and the load with the fuzz targets' rules: listed codes, a balanced ledger, the row
// flags, the promised file position, and a loaded image saved and loaded back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "fuzz_cases.h"
#include "robustness/robustness_fixtures.h"
#include "support/xbm_inputs.h"

namespace {

using xbmrobust::Fixture;
using xbmrobust::kFixtures;

std::string checkBoth(const std::string& bytes) {
    std::string broken = xbmfuzz::probeCase(bytes);
    if (broken.empty()) broken = xbmfuzz::loadCase(bytes);
    return broken;
}

TEST(MutationSweep, EveryPrefixEndsCleanly) {
    for (const Fixture& fixture : kFixtures) {
        const std::string bytes = xbmrobust::fixtureBytes(fixture);
        ASSERT_FALSE(bytes.empty()) << fixture.file;
        for (size_t length = 0; length <= bytes.size(); ++length) {
            const std::string broken = checkBoth(bytes.substr(0, length));
            ASSERT_EQ(broken, "") << fixture.file << " cut to " << length << " bytes";
        }
    }
}

TEST(MutationSweep, OneFlippedBitAnywhereEndsCleanly) {
    for (const Fixture& fixture : kFixtures) {
        const std::string bytes = xbmrobust::fixtureBytes(fixture);
        for (size_t at = 0; at < bytes.size(); ++at) {
            std::string flipped = bytes;
            // Bits 0 to 6 in turn: the byte stays ASCII, so the damage reaches past the reader.
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 7)));
            const std::string broken = checkBoth(flipped);
            ASSERT_EQ(broken, "") << fixture.file << " with bit " << at % 7 << " of byte " << at
                                  << " flipped";
        }
    }
}

// The odd inputs the suites share, and every prefix of each, through the same rules.
TEST(MutationSweep, EveryOddInputAndItsPrefixesEndCleanly) {
    for (const xbmtest::XbmInput& input : xbmtest::xbmInputs()) {
        for (size_t length = 0; length <= input.text.size(); ++length) {
            const std::string broken = checkBoth(input.text.substr(0, length));
            ASSERT_EQ(broken, "") << "'" << input.name << "' cut to " << length << " bytes";
        }
    }
}

}  // namespace
