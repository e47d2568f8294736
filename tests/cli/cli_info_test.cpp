// xbm info on every format, by name and from standard input, with the fixtures made here: the
// same facts under the same keys for each, headers read and no pixel, text that is no image
// said so, and every name and header text shown as the other commands show them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "commands/info.h"
#include "formats/input.h"
#include "support/fixtures.h"
#include "xbmbase/utf.h"

namespace {

using xbmtest::runXbm;

void le(std::string& to, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

void be(std::string& to, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) to += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// A GIF of `frames` frames of the screen's size, two colours; the frames' data is one code
// block, which info passes over and never decodes.
std::string gifFile(uint16_t width, uint16_t height, int frames, bool interlaced) {
    std::string gif = "GIF89a";
    le(gif, width, 2);
    le(gif, height, 2);
    gif += std::string("\x80\x00\x00", 3);              // a global table of two colours
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);  // black, white
    for (int i = 0; i < frames; ++i) {
        gif += '\x2C';
        le(gif, 0, 2);
        le(gif, 0, 2);
        le(gif, width, 2);
        le(gif, height, 2);
        gif += interlaced ? '\x40' : '\x00';
        gif += std::string("\x02\x02\x44\x01\x00", 5);
    }
    return gif + '\x3B';
}

// An uncompressed little-endian TIFF of `pages` pages of 1 x 1 grey pixels.
std::string tiffFile(int pages) {
    std::string tiff("II\x2A\x00", 4);
    le(tiff, 8, 4);
    constexpr uint32_t kIfd = 2 + 9 * 12 + 4;
    for (int page = 0; page < pages; ++page) {
        const auto at = static_cast<uint32_t>(tiff.size());
        const uint32_t pixel = at + kIfd;
        const uint32_t next = page + 1 < pages ? pixel + 2 : 0;
        le(tiff, 9, 2);
        const uint32_t entries[9][4] = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8},
                                        {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, pixel},
                                        {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 1}};
        for (const auto& e : entries) {
            le(tiff, e[0], 2);
            le(tiff, e[1], 2);
            le(tiff, e[2], 4);
            le(tiff, e[3], 4);
        }
        le(tiff, next, 4);
        tiff += std::string("\x80\x00", 2);  // the pixel, and a byte to the next word
    }
    return tiff;
}

// The headers of a progressive JPEG of three components, up to its first scan's data: all that
// info reads of it.
std::string progressiveJpegHead(uint16_t width, uint16_t height) {
    std::string jpeg("\xFF\xD8\xFF\xDB\x00\x43\x00", 7);
    jpeg += std::string(64, '\x01');
    jpeg += std::string("\xFF\xC2\x00\x11\x08", 5);
    be(jpeg, height, 2);
    be(jpeg, width, 2);
    jpeg += std::string("\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 10);
    jpeg += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + '\0';
    jpeg += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 14);
    return jpeg + std::string("\x00\x00\xFF\xD9", 4);
}

// A lossless WebP's header of a picture with alpha, up to its image data.
std::string losslessWebpHead(uint32_t width, uint32_t height) {
    std::string webp = "RIFF";
    le(webp, 4 + 8 + 6, 4);
    webp += "WEBPVP8L";
    le(webp, 5, 4);
    webp += '\x2F';
    le(webp, (width - 1) | (height - 1) << 14 | 1u << 28, 4);
    return webp + '\0';
}

std::string bmpFile() {
    std::string bmp = "BM";
    for (const uint32_t v : {58u, 0u, 54u, 40u, 1u, 1u}) le(bmp, v, 4);
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    for (const uint32_t v : {0u, 4u, 2835u, 2835u, 0u, 0u}) le(bmp, v, 4);
    return bmp + std::string("\x10\x20\x30\x00", 4);
}

std::string pamFile(const std::string& tupleType) {
    return "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE " + tupleType +
           "\nENDHDR\n\x10\x20";
}

const std::string kHotXbm =
    "#define h_width 3\n#define h_height 2\n#define h_x_hot 1\n#define h_y_hot 0\n"
    "static char h_bits[] = {0x01, 0x02};\n";

// What convert says of such a file too: "not an image file xbm reads (XBM, ... or WebP)".
const std::string kNotAnImage = xbmcli::notAnImageFile();

// One file of each format, its line in words and in JSON after the name.
struct Described {
    const char* file;
    std::string bytes;
    const char* words;
    const char* json;
    bool built;
};

std::vector<Described> everyFormat() {
    return {
        {"hot.xbm", kHotXbm,
         "XBM, 3 x 2, bilevel, 1 bit per pixel, 8 bytes, hot spot 1,0 (x_hot, y_hot)",
         R"("result":"ok","format":"XBM","width":3,"height":2,"colourType":"bilevel","bitsPerPixel":1,"memorySize":8,"hotSpot":{"x":1,"y":0,"defines":"x_hot/y_hot"})",
         true},
        {"one.pbm", std::string("P4\n3 1\n\xA0", 7), "PBM, 3 x 1, bilevel, 1 bit per pixel",
         R"("result":"ok","format":"PBM","width":3,"height":1,"colourType":"bilevel","bitsPerPixel":1)",
         true},
        {"grey.pam", pamFile("GRAYSCALE"), "PAM, 2 x 1, grey, 8 bits per pixel",
         R"("result":"ok","format":"PAM","width":2,"height":1,"colourType":"grey","bitsPerPixel":8)",
         true},
        {"rgb.bmp", bmpFile(), "BMP, 1 x 1, rgb, 24 bits per pixel",
         R"("result":"ok","format":"BMP","width":1,"height":1,"colourType":"rgb","bitsPerPixel":24)",
         true},
        {"black.png", xbmtest::blackPng(5, 4, false), "PNG, 5 x 4, grey, 1 bit per pixel",
         R"("result":"ok","format":"PNG","width":5,"height":4,"colourType":"grey","bitsPerPixel":1)",
         true},
        {"three.gif", gifFile(1, 1, 3, false), "GIF, 1 x 1, indexed, 1 bit per pixel, 3 frames",
         R"("result":"ok","format":"GIF","width":1,"height":1,"colourType":"indexed","bitsPerPixel":1,"frames":3)",
         XBM_READ_GIF != 0},
        {"two.tif", tiffFile(2), "TIFF, 1 x 1, grey, 8 bits per pixel, 2 pages",
         R"("result":"ok","format":"TIFF","width":1,"height":1,"colourType":"grey","bitsPerPixel":8,"pages":2)",
         XBM_READ_TIFF != 0},
        {"big.jpg", progressiveJpegHead(4000, 3000), "JPEG, 4000 x 3000, ycbcr, 24 bits per pixel",
         R"("result":"ok","format":"JPEG","width":4000,"height":3000,"colourType":"ycbcr","bitsPerPixel":24)",
         XBM_READ_JPEG != 0},
        {"alpha.webp", losslessWebpHead(30, 20), "WebP, 30 x 20, rgba, 32 bits per pixel",
         R"("result":"ok","format":"WebP","width":30,"height":20,"colourType":"rgba","bitsPerPixel":32)",
         XBM_READ_WEBP != 0},
    };
}

// (c) Every format: the same facts in words and in JSON, under the same keys.
TEST(Info, EveryFormatHasTheSameKeysAndTheWordsTheSameFacts) {
    const xbmtest::ScratchDir dir;
    for (const Described& c : everyFormat()) {
        if (!c.built) continue;
        const std::string file = dir.write(c.file, c.bytes);
        const auto words = runXbm({"info", file});
        EXPECT_EQ(words.status, 0) << c.file << ": " << words.out;
        EXPECT_EQ(words.out, file + ": " + c.words + "\n");
        const auto json = runXbm({"info", "--json", file});
        EXPECT_EQ(json.status, 0) << c.file;
        const std::string want = "{\"name\":" + xbmcli::jsonString(file) + "," + c.json + "}\n";
        EXPECT_EQ(json.out, want);
        for (const char* key :
             {"\"format\":", "\"width\":", "\"height\":", "\"bitsPerPixel\":", "\"colourType\":"}) {
            EXPECT_NE(json.out.find(key), std::string::npos) << c.file << " has no " << key;
        }
    }
}

// (a) Standard input, a file or a pipe, says what the file by its name says; nothing is left
// of the copy a stream is read through.
TEST(Info, StandardInputSaysWhatTheFileSays) {
    const xbmtest::ScratchDir dir;
    const xbmtest::ScratchDir scratch;
    for (const Described& c : everyFormat()) {
        if (!c.built) continue;
        const std::string file = dir.write(c.file, c.bytes);
        xbmtest::RunOptions options;
        options.input = file;
        options.environment = {{"TMPDIR", scratch.path()}};
        const auto run = xbmtest::runXbmWith({"info", "-"}, options);
        EXPECT_EQ(run.status, 0) << c.file << ": " << run.out;
        EXPECT_EQ(run.out, std::string("-: ") + c.words + "\n") << c.file;
        options.input = file;
        const auto json = xbmtest::runXbmWith({"info", "--json", "-"}, options);
        EXPECT_EQ(json.out, std::string("{\"name\":\"-\",") + c.json + "}\n") << c.file;
        EXPECT_TRUE(std::filesystem::is_empty(xbmtest::fsPath(scratch.path()))) << c.file;
    }
#ifndef _WIN32
    // Through a pipe, which cannot seek, and from a device of endless zeros, refused at its
    // first bytes as no image and no text, before any copy.
    struct Piped {
        const char* what;
        std::string bytes;
        std::string said;
        int status;
    };
    const Piped piped[] = {
        {"XBM text", kHotXbm,
         "-: XBM, 3 x 2, bilevel, 1 bit per pixel, 8 bytes, hot spot 1,0 (x_hot, y_hot)\n", 0},
        {"a PBM", std::string("P4\n3 1\n\xA0", 7), "-: PBM, 3 x 1, bilevel, 1 bit per pixel\n", 0},
        {"bytes of no format", std::string("\x01\x02\x03 not text", 12), "-: " + kNotAnImage + "\n",
         1},
        {"words", "hello, world\n", "-: " + kNotAnImage + "\n", 1},
    };
    for (const Piped& c : piped) {
        xbmtest::RunOptions options;
        options.environment = {{"TMPDIR", scratch.path()}};
        xbmtest::StartedXbm xbm({"info", "-"}, options);
        xbm.feed(c.bytes);
        xbm.closeInput();
        const auto run = xbm.wait();
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, c.said) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(xbmtest::fsPath(scratch.path()))) << c.what;
    }
    xbmtest::RunOptions zeros;
    zeros.input = "/dev/zero";
    const auto run = xbmtest::runXbmWith({"info", "-", "/dev/zero"}, zeros);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "-: " + kNotAnImage + "\n/dev/zero: " + kNotAnImage + "\n");
#endif
}

// (b) Text that is no image is said to be none; the line and column of a refusal only for text
// that begins as XBM does, or is named so.
TEST(Info, AFileOfNoFormatIsNoImage) {
    const xbmtest::ScratchDir dir;
    const std::string badWidth =
        "#define b_width -4\n#define b_height 2\nstatic char b_bits[] = {0};\n";
    const std::string widthWords =
        ": the width is -4; it must be above 0 (FLT_ERR_FORMAT: not an XBM file the module "
        "accepts)";
    struct Case {
        const char* file;
        std::string bytes;
        std::string said;
        int status;
    };
    const Case cases[] = {
        {"notes.txt", "Shopping: bread, milk\n", kNotAnImage, 1},
        {"empty.dat", "", kNotAnImage, 1},
        {"binary.dat",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         kNotAnImage, 1},
        {"source.c", "int main(void) { return 0; }\n", kNotAnImage, 1},
        // Begins as XBM: after white space and comments, "#define".
        {"commented.txt", "/* a picture */\n// of nothing\n" + badWidth, "line 3" + widthWords, 1},
        {"spaced.txt",
         "  \n\t#define b_width -4\n#define b_height 2\nstatic char b_bits[] = {0};\n",
         "line 2" + widthWords, 1},
        // Named so.
        {"words.xbm", "Shopping: bread, milk\n",
         "line 1: the text ends without a '#define NAME_width VALUE' line (FLT_ERR_TEXT: the "
         "text ended early, holds a byte outside printable ASCII or a line too long)",
         1},
        // Whatever comes first, a file the module takes is XBM.
        {"late.txt", "a title line\n" + kHotXbm,
         "XBM, 3 x 2, bilevel, 1 bit per pixel, 8 bytes, hot spot 1,0 (x_hot, y_hot)", 0},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write(c.file, c.bytes);
        const auto run = runXbm({"info", file});
        EXPECT_EQ(run.status, c.status) << c.file;
        EXPECT_EQ(run.out, file + ": " + c.said + "\n") << c.file;
    }
    // convert says the same of a file of no format.
    const std::string notes = dir.path() + "/notes.txt";
    const auto convert = runXbm({"convert", notes, dir.path() + "/o.pbm"});
    EXPECT_NE(convert.err.find(notes + ": " + kNotAnImage), std::string::npos) << convert.err;
}

// (d) Headers only: a file whose pixels convert must gather under the memory budget is
// described, whatever the budget, and no option info does not take is suggested.
TEST(Info, HeadersOnlySoNoMemoryBudget) {
    const xbmtest::ScratchDir dir;
    struct Case {
        const char* file;
        std::string bytes;
        const char* words;
        bool built;
    };
    const Case cases[] = {
        // 65500 x 65500 (the most libjpeg takes) in three components: 25 GiB of coefficients, held
        // whole to decode it.
        {"huge.jpg", progressiveJpegHead(65500, 65500),
         "JPEG, 65500 x 65500, ycbcr, 24 bits per pixel", XBM_READ_JPEG != 0},
        {"interlaced.gif", gifFile(65535, 65535, 1, true),
         "GIF, 65535 x 65535, indexed, 1 bit per pixel, 1 frame", XBM_READ_GIF != 0},
        {"huge.webp", losslessWebpHead(16384, 16384),
         "WebP, 16384 x 16384, rgba, 32 bits per pixel", XBM_READ_WEBP != 0},
        {"interlaced.png", xbmtest::pngFile(60000, 60000, true, std::string(4 * 939, '\0'), false),
         "PNG, 60000 x 60000, grey, 1 bit per pixel", true},
    };
    for (const Case& c : cases) {
        if (!c.built) continue;
        const std::string file = dir.write(c.file, c.bytes);
        // convert gathers it, and so asks the budget.
        const auto convert =
            runXbm({"convert", "--max-memory", "1M", file, dir.path() + "/out.pbm"});
        EXPECT_EQ(convert.status, 1) << c.file;
        EXPECT_NE(convert.err.find("(--max-memory)"), std::string::npos) << c.file << convert.err;
        const auto info = runXbm({"info", file});
        EXPECT_EQ(info.status, 0) << c.file << ": " << info.out;
        EXPECT_EQ(info.out, file + ": " + c.words + "\n");
        EXPECT_EQ(info.out.find("--max-memory"), std::string::npos) << c.file;
    }
}

// (e) Names and header text as convert and view show them: xbmbase::printable in words, JSON's
// own escapes in JSON.
TEST(Info, NamesAndHeaderTextAreEscaped) {
    XBM_NOT_ON_WINDOWS("names there hold no control characters");
    const xbmtest::ScratchDir dir;
    struct Case {
        std::string file;
        std::string bytes;
        std::string words;  // after the name
        std::string json;   // the message or the fields after the name
    };
    const std::string escape = "\x1b[31m";
    const Case cases[] = {
        {"red" + escape + ".pbm", std::string("P4\n3 1\n\xA0", 7),
         "PBM, 3 x 1, bilevel, 1 bit per pixel",
         R"("result":"ok","format":"PBM","width":3,"height":1,"colourType":"bilevel","bitsPerPixel":1)"},
        {"two\nlines.xbm", kHotXbm,
         "XBM, 3 x 2, bilevel, 1 bit per pixel, 8 bytes, hot spot 1,0 (x_hot, y_hot)",
         R"("result":"ok","format":"XBM","width":3,"height":2,"colourType":"bilevel","bitsPerPixel":1,"memorySize":8,"hotSpot":{"x":1,"y":0,"defines":"x_hot/y_hot"})"},
        {"tuple.pam", pamFile("RED" + escape + "\rTYPE"),
         "a PAM image of tuple type RED\\x1b[31m\\x0dTYPE, which xbm does not read",
         R"("result":"error","format":"PAM","message":"a PAM image of tuple type RED\u001b[31m\u000dTYPE, which xbm does not read")"},
        {"no\x07image.txt", "plain words\n", kNotAnImage, ""},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write(c.file, c.bytes);
        const auto words = runXbm({"info", file});
        EXPECT_EQ(words.out, xbmbase::printable(file) + ": " + c.words + "\n") << c.file;
        for (const char control : {'\x1b', '\n', '\r', '\x07'}) {
            EXPECT_EQ(words.out.substr(0, words.out.size() - 1).find(control), std::string::npos)
                << c.file;
        }
        // convert's words for the same name.
        const auto convert = runXbm({"convert", file + ".missing", dir.path() + "/o.pbm"});
        EXPECT_NE(convert.err.find(xbmbase::printable(file + ".missing") + ": "), std::string::npos)
            << convert.err;
        if (c.json.empty()) continue;
        const auto json = runXbm({"info", "--json", file});
        std::string name = file;
        for (const auto& [from, to] :
             std::vector<std::pair<std::string, std::string>>{{"\x1b", "\\u001b"}, {"\n", "\\n"}}) {
            for (size_t at = name.find(from); at != std::string::npos;
                 at = name.find(from, at + to.size())) {
                name.replace(at, from.size(), to);
            }
        }
        EXPECT_EQ(json.out, "{\"name\":\"" + name + "\"," + c.json + "}\n") << c.file;
    }
}

}  // namespace
