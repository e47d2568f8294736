// Faithful to the format: what a format allows is read, the same pixels give the same bits
// from every container, and what a reader refuses it says in words. Every file is made here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"

#if XBM_MAKES_TIFF
#include "support/tiff_maker.h"
#endif

namespace {

void le16(std::string& to, uint32_t value) {
    to += static_cast<char>(value & 0xFFu);
    to += static_cast<char>((value >> 8) & 0xFFu);
}

void be16(std::string& to, uint32_t value) {
    to += static_cast<char>((value >> 8) & 0xFFu);
    to += static_cast<char>(value & 0xFFu);
}

// The image data of a GIF frame of these indices at an LZW code size, each index a code of
// its own, a clear code before the table would grow the codes, so that every code has
// codeSize + 1 bits.
std::string lzwData(const std::vector<uint8_t>& indices, int codeSize) {
    const uint32_t clear = 1u << codeSize;
    const auto width = static_cast<uint32_t>(codeSize + 1);
    std::vector<uint32_t> codes = {clear};
    uint32_t run = 0;
    for (const uint8_t index : indices) {
        if (run == clear - 2) {
            codes.push_back(clear);
            run = 0;
        }
        codes.push_back(index);
        ++run;
    }
    codes.push_back(clear + 1);
    std::string packed;
    uint64_t bits = 0;
    uint32_t held = 0;
    for (const uint32_t code : codes) {
        bits |= uint64_t{code} << held;
        held += width;
        for (; held >= 8; held -= 8, bits >>= 8) packed += static_cast<char>(bits & 0xFFu);
    }
    if (held != 0) packed += static_cast<char>(bits & 0xFFu);
    std::string data(1, static_cast<char>(codeSize));
    for (size_t at = 0; at < packed.size(); at += 255) {
        const std::string block = packed.substr(at, 255);
        data += static_cast<char>(block.size());
        data += block;
    }
    return data + std::string(1, '\0');
}

// A GIF of one row of these indices with neither a global nor a local colour table.
std::string gifWithoutTable(const std::vector<uint8_t>& indices, int codeSize) {
    const auto width = static_cast<uint32_t>(indices.size());
    std::string bytes = "GIF89a";
    le16(bytes, width);
    le16(bytes, 1);
    bytes += std::string("\0\0\0", 3);  // no global table
    bytes += ',';
    for (const uint32_t v : {0u, 0u, width, 1u}) le16(bytes, v);
    bytes += '\0';  // no local table, not interlaced
    return bytes + lzwData(indices, codeSize) + ";";
}

// 16-bit greys about the default threshold, 128 of 255: black below 32896 of 65535. Some
// differ only in their low byte, which rounding to 8 bits would lose.
const std::vector<uint16_t> kGreys16 = {0x0000, 0x7FFF, 0x8000, 0x807F, 0x8080,
                                        0x8081, 0x80FF, 0xFFFF, 0x8100, 0x7F80};
const char* const kGreys16Black = "BBBBWWWWWB";

std::string pgm16(const std::vector<uint16_t>& greys) {
    std::string bytes = "P5\n" + std::to_string(greys.size()) + " 1\n65535\n";
    for (const uint16_t v : greys) be16(bytes, v);
    return bytes;
}

std::string pam16(const std::vector<uint16_t>& greys) {
    std::string bytes = "P7\nWIDTH " + std::to_string(greys.size()) +
                        "\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    for (const uint16_t v : greys) be16(bytes, v);
    return bytes;
}

std::string png16(const std::vector<uint16_t>& greys) {
    std::string scanline(1, '\0');  // filter 0
    for (const uint16_t v : greys) be16(scanline, v);
    return xbmtest::pngFile(static_cast<uint32_t>(greys.size()), 1, false, scanline, true, 16);
}

#if XBM_MAKES_TIFF
// A TIFF of one row of greys written by libtiff in the mode given ("w", or "w8" for BigTIFF,
// with "l" or "b" for the byte order), of 8 or 16 bits; stored as white-is-zero where asked.
std::string greyTiff(const std::string& path, const char* mode, int bits,
                     const std::vector<uint16_t>& greys, bool whiteIsZero = false) {
    const uint32_t most = bits == 16 ? 65535 : 255;
    return xbmtest::tiffOf(
        path,
        {.width = static_cast<uint32_t>(greys.size()),
         .height = 1,
         .bits = bits,
         .photometric =
             static_cast<uint16_t>(whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK),
         .rowsPerStrip = 1,
         .mode = mode},
        [&](uint32_t, uint16_t, std::vector<uint8_t>& row) {
            for (size_t x = 0; x < greys.size(); ++x) {
                const uint32_t v = whiteIsZero ? most - greys[x] : greys[x];
                if (bits == 16) {
                    const auto wide = static_cast<uint16_t>(v);
                    std::memcpy(&row[2 * x], &wide, 2);  // libtiff takes the host's order
                } else {
                    row[x] = static_cast<uint8_t>(v);
                }
            }
        });
}
#endif

struct FaithfulCase {
    const char* what;
    std::function<std::string(const std::string& path)> make;  // the bytes, at the path
    std::string black;   // the one row converted, B black and W white; empty when refused
    std::string saying;  // in standard error when refused
};

std::vector<FaithfulCase> faithfulCases() {
    std::vector<FaithfulCase> cases;
    if (XBM_READ_GIF) {
        // A table of the reader's own: at code size 2 black and white, above it a grey ramp
        // over the code size's range.
        cases.push_back({"a GIF of code size 2 with no colour table",
                         [](const std::string&) {
                             return gifWithoutTable({0, 1, 0, 2, 3, 1}, 2);
                         },
                         "BWBWWW", ""});
        cases.push_back({"a GIF of code size 3 with no colour table",
                         [](const std::string&) {
                             return gifWithoutTable({0, 1, 2, 3, 4, 5, 6, 7}, 3);
                         },
                         "BBBBWWWW", ""});
        cases.push_back({"a GIF of code size 8 with no colour table",
                         [](const std::string&) {
                             return gifWithoutTable({0, 127, 128, 255, 64, 200}, 8);
                         },
                         "BBWWBW", ""});
        cases.push_back({"a GIF of LZW code size 12",
                         [](const std::string&) {
                             std::string bytes = gifWithoutTable({0, 1, 2, 3}, 8);
                             bytes[6 + 7 + 10] = 12;  // the code size after the descriptor
                             return bytes;
                         },
                         "",
                         "the GIF file cannot be read: LZW code size 12, where GIF allows at "
                         "most 8"});
    }
    // The same 16-bit greys in every container give the same bits.
    cases.push_back({"16-bit greys in a PGM", [](const std::string&) { return pgm16(kGreys16); },
                     kGreys16Black, ""});
    cases.push_back({"16-bit greys in a PAM", [](const std::string&) { return pam16(kGreys16); },
                     kGreys16Black, ""});
    cases.push_back({"16-bit greys in a PNG", [](const std::string&) { return png16(kGreys16); },
                     kGreys16Black, ""});
#if XBM_MAKES_TIFF
    cases.push_back({"16-bit greys in a TIFF",
                     [](const std::string& path) { return greyTiff(path, "w", 16, kGreys16); },
                     kGreys16Black, ""});
    cases.push_back(
        {"16-bit greys in a white-is-zero TIFF",
         [](const std::string& path) { return greyTiff(path, "w", 16, kGreys16, true); },
         kGreys16Black, ""});
    cases.push_back({"16-bit greys in a big-endian BigTIFF",
                     [](const std::string& path) { return greyTiff(path, "w8b", 16, kGreys16); },
                     kGreys16Black, ""});
    cases.push_back({"8-bit greys in a little-endian BigTIFF",
                     [](const std::string& path) {
                         return greyTiff(path, "w8l", 8, {0, 127, 128, 255});
                     },
                     "BBWW", ""});
#endif
    return cases;
}

TEST(Faithful, EachFormReadsAsTheFormatAllowsOrIsRefusedInWords) {
    const xbmtest::ScratchDir dir;
    for (const FaithfulCase& c : faithfulCases()) {
        const std::string in = dir.path() + "/in.dat";
        const std::string bytes = c.make(in);
        ASSERT_FALSE(bytes.empty()) << c.what;
        dir.write("in.dat", bytes);
        const std::string out = dir.fresh("out.pbm");  // no case reads another's output
        const xbmtest::RunResult run = xbmtest::runXbm({"convert", in, out});
        if (c.black.empty()) {
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_NE(run.err.find(c.saying), std::string::npos)
                << c.what << ": have '" << run.err << "', want '" << c.saying << "'";
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
        if (run.status != 0) continue;
        const xbmtest::Pixels have = xbmtest::readPbm(out);
        std::string row;
        for (int32_t x = 0; x < have.width; ++x) row += have.at(x, 0) ? 'B' : 'W';
        EXPECT_EQ(have.height, 1) << c.what;
        EXPECT_EQ(row, c.black) << c.what;
    }
}

}  // namespace
