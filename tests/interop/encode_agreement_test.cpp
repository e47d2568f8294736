// What the module writes reads back as the same image through our load and through every peer,
// black as black.
#include <gtest/gtest.h>

#include <iostream>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace {

using interop::difference;
using interop::Image;
using interop::Reading;

#define REQUIRE_PEERS() ASSERT_EQ(interop::missingPeers(), "")

struct Saved {
    int32_t width;
    int32_t height;
    bool darkZero;  // pixel value 0 is black: the module inverts what it writes
};

// Odd widths, a row of exactly 146 bytes (one work buffer with its line end), 147 bytes and
// 313 bytes (two and three buffers), 1000 bytes per row.
constexpr Saved kSaved[] = {{1, 1, false},    {1, 5, true},    {7, 3, false},    {8, 2, true},
                            {9, 9, false},    {9, 9, true},    {15, 4, false},   {17, 3, true},
                            {33, 5, false},   {33, 5, true},   {1168, 3, false}, {1168, 3, true},
                            {1169, 3, false}, {1169, 3, true}, {2500, 4, false}, {2500, 4, true},
                            {8000, 2, false}, {100, 37, true}};

// File names whose identifiers need mending: blanks, dots and dashes.
std::string nameFor(size_t i, const Saved& saved) {
    const std::string size = std::to_string(saved.width) + "x" + std::to_string(saved.height);
    switch (i % 3) {
        case 0:
            return "saved_" + size + ".xbm";
        case 1:
            return "my pic " + size + ".v2.xbm";
        default:
            return "saved-" + size + (saved.darkZero ? "-dark0" : "") + ".xbm";
    }
}

std::string withoutBlanks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\n'))
            continue;
        out += text[i];
    }
    return out;
}

TEST(EncodeAgreement, WhatTheModuleWritesReadsBackThroughEveryPeer) {
    REQUIRE_PEERS();
    const auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    xbmtest::ScratchDir scratch;
    std::vector<Image> images;
    std::vector<std::string> files;
    std::vector<std::string> tidied;      // our file without the blanks before commas and line ends
    std::vector<std::string> references;  // the same image as pbmtoxbm writes it
    for (size_t i = 0; i < std::size(kSaved); ++i) {
        const Saved saved = kSaved[i];
        images.push_back(interop::pattern(saved.width, saved.height, static_cast<int>(i % 5),
                                          static_cast<uint32_t>(100 + i)));
        files.push_back(scratch.path() + "/" + nameFor(i, saved));
        const xbmhost::Bitmap bitmap = interop::toBitmap(images.back(), saved.darkZero);
        xbmtest::Ledger ledger;
        const xbmhost::Status status = module.save(files.back(), bitmap);
        EXPECT_LEDGER_BALANCED(ledger);
        ASSERT_TRUE(status.ok()) << files.back() << ": " << status.message;
        tidied.push_back(scratch.write("tidy" + std::to_string(i) + ".xbm",
                                       withoutBlanks(interop::fileBytes(files.back()))));

        const std::string pbm =
            scratch.write("ref" + std::to_string(i) + ".pbm", interop::pbmBytes(images.back()));
        references.push_back(scratch.path() + "/ref" + std::to_string(i) + ".xbm");
        ASSERT_EQ(interop::writeWithPbmtoxbm(pbm, references.back(), false), "");
    }

    std::vector<std::string> forPillow = files;
    forPillow.insert(forPillow.end(), tidied.begin(), tidied.end());
    forPillow.insert(forPillow.end(), references.begin(), references.end());
    const std::vector<Reading> pillow = interop::readWithPillow(forPillow, scratch.path());

    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const Image& want = images[i];
        SCOPED_TRACE(file +
                     (kSaved[i].darkZero ? " (pixel value 0 black)" : " (pixel value 1 black)"));

        const Reading ours = interop::readWithModule(module, file);
        ASSERT_TRUE(ours.read) << file << ": our load refused it: " << ours.detail;
        EXPECT_EQ(difference(ours.image, want), "") << file << ": our load";

        const Reading x11 = interop::readWithLibX11(file);
        ASSERT_TRUE(x11.read && !x11.sizeUnusable) << file << ": libX11: " << x11.detail;
        EXPECT_EQ(difference(x11.image, want), "") << file << ": libX11 (set bit = black)";

        const Reading netpbm = interop::readWithXbmtopbm(file, scratch.path());
        ASSERT_TRUE(netpbm.read) << file << ": xbmtopbm: " << netpbm.detail;
        EXPECT_EQ(difference(netpbm.image, want), "") << file << ": xbmtopbm (1 = black)";

        // ImageMagick refuses a value followed by a blank and a comma, as every entry but the
        // last is written; with the blanks taken out it reads the same file right.
        const Reading magick = interop::readWithImageMagick(file, scratch.path());
        const bool oneValue =
            xbmhost::rowBytesFor(want.width) * static_cast<uint32_t>(want.height) == 1;
        if (oneValue) {
            ASSERT_TRUE(magick.read) << file << ": ImageMagick: " << magick.detail;
            EXPECT_EQ(difference(magick.image, want), "") << file << ": ImageMagick (1 = black)";
        } else {
            EXPECT_FALSE(magick.read) << file << ": ImageMagick now reads blanks before commas";
        }
        const Reading tidyMagick = interop::readWithImageMagick(tidied[i], scratch.path());
        ASSERT_TRUE(tidyMagick.read) << tidied[i] << ": ImageMagick: " << tidyMagick.detail;
        EXPECT_EQ(difference(tidyMagick.image, want), "")
            << tidied[i] << ": ImageMagick (1 = black)";

        // Pillow refuses a define line that ends with a blank, as ours do. It gives every set bit
        // its white, so black comes out as its 255, exactly as for pbmtoxbm's file of the image.
        const Reading& ownPillow = pillow[i];
        const Reading& tidyPillow = pillow[files.size() + i];
        const Reading& referencePillow = pillow[2 * files.size() + i];
        EXPECT_FALSE(ownPillow.read) << file << ": Pillow now reads a blank after the size";
        ASSERT_TRUE(tidyPillow.read) << tidied[i] << ": Pillow: " << tidyPillow.detail;
        ASSERT_TRUE(referencePillow.read)
            << references[i] << ": Pillow: " << referencePillow.detail;
        EXPECT_EQ(difference(tidyPillow.image, want), "")
            << tidied[i] << ": Pillow (255 = set bit)";
        EXPECT_EQ(difference(tidyPillow.image, referencePillow.image), "")
            << tidied[i] << ": Pillow, against pbmtoxbm's file of the same image";
    }
    std::cout << "saved and read back " << files.size() << " files through the module, libX11 and "
              << "xbmtopbm, and without their blanks through ImageMagick and Pillow\n";
}

}  // namespace
