// The pixel readers against ImageMagick and Pillow: files of every form reader_peers.py makes
// are converted as one batch, and each one-bit picture must equal the peer's decoding of the
// same file at the same threshold: lossless forms exactly, lossy ones within their tolerance.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_support.h"
#include "formats/table.h"
#include "support/fixtures.h"

namespace {

// Every format this build reads as pixels, by the program's own table.
std::vector<std::string> formatsBuilt() {
    std::vector<std::string> formats;
    for (const xbmcli::FormatRow& row : xbmcli::formatTable()) {
        if (row.reader.built && row.reader.open != nullptr) formats.emplace_back(row.key);
    }
    return formats;
}

// Indexes both pictures by the size of the first, so the caller must have checked that their
// dimensions agree.
size_t differing(const xbmtest::Pixels& a, const xbmtest::Pixels& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.black.size(); ++i) count += a.black[i] != b.black[i] ? 1u : 0u;
    return count;
}

TEST(ReaderAgreement, EveryFormReadAsItsPeerDecodesIt) {
    for (const int level : {128, 90}) {
        // Each threshold gets its own directory, so pictures made for one level are not compared
        // with those of the other.
        xbmtest::ScratchDir dir;
        std::vector<std::string> make = {XBM_PEER_PYTHON, XBM_READER_PEERS, "make", dir.path(),
                                         std::to_string(level)};
        for (const std::string& format : formatsBuilt()) make.push_back(format);
        const auto made = xbmtest::runProgram(make);
        ASSERT_EQ(made.status, 0) << made.err;
        const auto run =
            xbmtest::runXbm({"convert", "--threshold", std::to_string(level), "--to", "pbm", "-r",
                             "--out-dir", dir.path() + "/out", dir.path() + "/in"});
        // Does not end the test, so the files are still compared one by one after a failed
        // conversion.
        EXPECT_EQ(run.status, 0) << run.err;
        std::ifstream manifest(dir.path() + "/manifest");
        size_t files = 0;
        // A record is name, peer and tolerance, split at white space, so names must contain none.
        for (std::string name, peer; manifest >> name >> peer;) {
            size_t tolerance = 0;  // thousandths of the pixels
            manifest >> tolerance;
            ++files;
            const xbmtest::Pixels want = xbmtest::readPbm(dir.path() + "/want/" + name + ".pbm");
            const xbmtest::Pixels have = xbmtest::readPbm(dir.path() + "/out/" + name + ".pbm");
            ASSERT_EQ(have.width, want.width) << name;
            ASSERT_EQ(have.height, want.height) << name;
            const size_t count = differing(have, want);
            std::printf("%-30s threshold %3d, %-8s: %zu of %zu pixels differ\n", name.c_str(),
                        level, peer.c_str(), count, want.black.size());
            // Multiplying avoids the rounding of a division: a tolerance of 2 on 1500 pixels
            // allows 3 differences, since 3000 <= 3000, but not 4. A tolerance of 0 demands
            // equality.
            EXPECT_LE(count * 1000, tolerance * want.black.size())
                << name << " against " << peer << " at threshold " << level << ": "
                << xbmtest::describeDifference(have, want);
        }
        // An empty or cut-off manifest would otherwise pass with little or nothing compared.
        EXPECT_GE(files, 20u);
    }
}

}  // namespace
