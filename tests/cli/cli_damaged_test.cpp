// Files damaged or cut short where a decoder could go on: refused in the decoder's words, with
// nothing written, unless --allow-truncated, which converts them as the decoder makes of them
// and says what was wrong as a warning. The fixtures are whole files made by the libraries,
// then cut, or a byte of them changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "formats/png.h"
#include "support/fixtures.h"

#if XBM_DAMAGED_JPEG
#include "support/jpeg_maker.h"
#endif
#if XBM_DAMAGED_TIFF
#include "support/tiff_maker.h"
#endif

namespace {

namespace fs = std::filesystem;

// A one-bit greyscale PNG of a pattern, as xbm writes it (one image data chunk).
std::string png(int32_t width, int32_t height) {
    // PngWriter takes a FILE*, so the image passes through a temporary file that std::tmpfile
    // opens for update in binary and that is removed once closed. If none can be opened, the
    // result is an empty string.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return {};
    {
        // The writer has a block of its own so that it is finished and destroyed before the file
        // is rewound and read back.
        xbmcli::PngWriter writer(file, width, height);
        std::vector<uint8_t> row(xbmcli::rowBytes(width));
        for (int32_t y = 0; y < height; ++y) {
            // Row and column both go into the byte, so neighbouring rows and bytes differ: row 0
            // begins 5A 5B 58, row 1 begins 5B 5A 59.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(0x5Au ^ static_cast<uint32_t>(y) ^ i);
            // The pattern fills whole bytes, but at one bit a pixel a width of 61 takes 7 bytes
            // and 5 bits, so bits past the last pixel are set too and have to be cleared before
            // the row is written.
            xbmcli::clearPadding(row.data(), width);
            writer.write(row.data());
        }
        writer.finish();
    }
    std::string bytes;
    // Besides going back to the start, this is the positioning call that C requires between
    // writing to a stream and reading from it.
    std::rewind(file);
    char block[4096];
    // A short block is appended with just the bytes that were read; the loop stops at the first
    // read that gives none.
    for (size_t got = 0; (got = std::fread(block, 1, sizeof block, file)) != 0;) {
        bytes.append(block, got);
    }
    std::fclose(file);
    return bytes;
}

// Reads four bytes with the most significant first, as PNG stores its numbers: 00 00 00 0D gives
// 13. A position too near the end makes at() throw instead of reading past the string.
uint32_t be32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // The cast to unsigned char keeps a byte of 0x80 or above from being sign-extended and
    // flooding the higher bits.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// The reverse of the reader above, used for the length and the checksum of a made chunk: 13 gives
// 00 00 00 0D.
std::string be32(uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    return out;
}

// Where the chunk of `type` begins (its length field), the last one of it.
size_t lastChunk(const std::string& bytes, const char* type) {
    // Stays npos if no chunk has the type.
    size_t found = std::string::npos;
    // The first chunk follows the 8-byte PNG signature. A chunk is a length, a type, the data and
    // a checksum, and the length counts the data alone, hence the 12 more: a header chunk at 8
    // with 13 bytes of data is followed by one at 33. The bound keeps the reads of length and type
    // inside the string.
    for (size_t at = 8; at + 12 <= bytes.size(); at += 12 + be32(bytes, at)) {
        // The walk goes on after a match, so a later chunk of the same type replaces an earlier
        // one.
        if (bytes.compare(at + 4, 4, type) == 0) found = at;
    }
    return found;
}

// The end of a chunk, after its checksum.
size_t chunkEnd(const std::string& bytes, size_t at) { return at + 12 + be32(bytes, at); }

// The bitwise CRC-32 that PNG uses, lowest bit first, starting from all ones and inverted at the
// end. The text "123456789" gives 0xCBF43926.
uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // 0u - (crc & 1u) is all ones when the bit shifted out is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A text chunk whose checksum is one bit off, before the end chunk.
std::string withBadTextChunk(const std::string& bytes) {
    // The checksum of a PNG chunk covers its type and data but not its length, so the body starts
    // with the type. The NUL ends the keyword "Comment" and has to be added as a char, since a C
    // string literal would stop at it.
    const std::string body = std::string("tEXtComment") + '\0' + "damaged";
    // The length leaves out the four bytes of the type: a body of 19 bytes is announced as 15.
    // Flipping the lowest bit of the right checksum makes sure that it is wrong.
    const std::string chunk =
        be32(static_cast<uint32_t>(body.size() - 4)) + body + be32(crc32(body) ^ 1u);
    // The chunk goes in where IEND begins, so the image data before it and the end chunk after it
    // stay as they were.
    const size_t end = lastChunk(bytes, "IEND");
    return bytes.substr(0, end) + chunk + bytes.substr(end);
}

#if XBM_DAMAGED_JPEG
// A grey JPEG of a pattern, made by libjpeg.
std::string jpeg(uint32_t width, uint32_t height, bool progressive) {
    return xbmtest::greyJpeg(width, height,
                             [](uint32_t y, std::vector<uint8_t>& row) {
                                 // The cast keeps the sum modulo 256, so the grey ramps wrap:
                                 // column 40 of row 0 is 280, stored as 24.
                                 for (size_t x = 0; x < row.size(); ++x)
                                     row[x] = static_cast<uint8_t>(x * 7 + y * 13);
                             },
                             {.progressive = progressive});
}

const std::string kEndMarker("\xFF\xD9", 2);

// The first half of the file, then its end marker: the data stops at a marker.
std::string stoppedAtAMarker(const std::string& bytes) {
    // With the end marker put back, the decoder meets a marker inside the image data instead of
    // the end of the file, and libjpeg words these two differently.
    return bytes.substr(0, bytes.size() / 2) + kEndMarker;
}

// Three bytes that are no marker between the JFIF segment and the quantisation tables.
std::string withBytesBeforeAMarker(const std::string& bytes) {
    // The file opens with a two-byte start marker and the two-byte marker of the JFIF segment. The
    // segment's length, high byte first, is at offsets 4 and 5 and counts itself, so a length of
    // 16 puts the next marker at 20.
    const size_t at = 2 + 2 +
                      (size_t{static_cast<unsigned char>(bytes[4])} << 8 |
                       size_t{static_cast<unsigned char>(bytes[5])});
    // FF DB opens the quantisation tables. If something else follows the segment, the empty result
    // makes the test report the fixture rather than a wrong message.
    if (bytes.compare(at, 2, "\xFF\xDB") != 0) return {};
    return bytes.substr(0, at) + "abc" + bytes.substr(at);
}
#endif

#if XBM_DAMAGED_TIFF
// A grey TIFF of a pattern in one JPEG-compressed strip, made by libtiff at `path`, whose strip
// is then said to hold half its bytes: libjpeg finds its data ending early.
std::string halfAJpegStripTiff(const std::string& path) {
    // Also given as the rows per strip, so all 64 rows fall into the single strip that the search
    // below relies on.
    const uint32_t side = 64;
    std::string bytes = xbmtest::tiffOf(
        path,
        {.width = side, .height = side, .compression = COMPRESSION_JPEG, .rowsPerStrip = side},
        [](uint32_t y, uint16_t, std::vector<uint8_t>& row) {
            for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
        });
    // The one strip's byte count, in the directory libtiff writes after the data.
    if (bytes.size() < 8 || bytes.compare(0, 4, "II*\0", 4) != 0) return {};
    // "II" marks a little-endian TIFF, so a field of n bytes is read from its last byte down to
    // its first: 17 01 gives 0x0117, which is 279, the tag of the strip byte counts.
    const auto le = [&bytes](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
        }
        return v;
    };
    // The header holds the directory's offset at byte 4. The directory is a two-byte count of
    // entries, then 12 bytes for each: the tag at 0, the type at 2, the number of values at 4 and
    // the value at 8.
    const size_t directory = le(4, 4);
    for (size_t i = 0, n = le(directory, 2); i < n; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        // With a single value the byte count itself sits in the entry; with more, the field would
        // be an offset to a list, and halving it would damage something else.
        if (le(entry, 2) != TIFFTAG_STRIPBYTECOUNTS || le(entry + 4, 4) != 1) continue;
        const uint32_t half = le(entry + 8, 4) / 2;
        // Only the stated size changes, written lowest byte first; the strip's data and the file's
        // length stay as they are. A count of 300 becomes 150, stored as 96 00 00 00.
        for (size_t k = 0; k < 4; ++k) bytes[entry + 8 + k] = static_cast<char>(half >> (8 * k));
        return bytes;
    }
    return {};
}
#endif

// One run of the program on one input, with the outcome expected of it.
struct Case {
    const char* what;
    std::string bytes;              // the input; empty where a maker found it not as expected
    std::vector<std::string> args;  // IN and OUT stand for the input and the output
    int status;
    // Compared in full, so an empty string means that standard error has to be empty.
    std::string saying;  // all of standard error but the program's and the input's names
    // Also false for the view cases that succeed, since they name no OUT.
    bool written;        // OUT is there afterwards
};

// Builds the fixtures once and pairs each with several command lines. The scratch directory serves
// the TIFF maker alone.
std::vector<Case> cases(const std::string& scratch) {
    const std::string conversion = "convert";
    const std::string ok = png(61, 47);
    // Cutting at the chunk's length field takes away the whole of IEND and leaves the image data
    // chunk complete with its checksum.
    const std::string noEnd = ok.substr(0, lastChunk(ok, "IEND"));
    const size_t data = lastChunk(ok, "IDAT");
    // Drops the four bytes of the checksum and all that follows, so the compressed data is whole
    // but nothing vouches for it.
    const std::string noChecksum = ok.substr(0, chunkEnd(ok, data) - 4);
    std::string badChecksum = ok;
    // One bit of the checksum's last byte is flipped; the image data itself is untouched.
    badChecksum[chunkEnd(ok, data) - 1] ^= 1;
    // The same reason is expected with either tail: this one when the file is refused, the next
    // one, with "warning: " in front of the reason, when it is accepted.
    const std::string refused = " (--allow-truncated reads what it holds)\n";
    const std::string accepted = "; read as the decoder makes of it (--allow-truncated)\n";
    const std::string endsEarly = "the PNG file is damaged: it ends before its IEND chunk";
    const std::string wrongSum =
        "the PNG file is damaged: the checksum (CRC) of its last image data chunk, or of a "
        "critical chunk after it, is wrong";
    // The crop to 61x5 needs only 5 of the 47 rows and is refused all the same, so damage behind
    // the wanted rows counts too. The bad text chunk passes without a word, because its checksum
    // is not among those that the message names.
    std::vector<Case> all = {
        {"a whole PNG", ok, {"convert", "IN", "OUT"}, 0, "", true},
        {"a PNG without its IEND chunk",
         noEnd,
         {"convert", "IN", "OUT"},
         1,
         endsEarly + refused,
         false},
        {"a PNG without its IEND chunk, accepted",
         noEnd,
         {"convert", "--allow-truncated", "IN", "OUT"},
         0,
         "warning: " + endsEarly + accepted,
         true},
        {"a PNG without its IEND chunk, prepared",
         noEnd,
         {"convert", "--resize", "50%", "IN", "OUT"},
         1,
         endsEarly + refused,
         false},
        {"a PNG without its IEND chunk, cropped to its top",
         noEnd,
         {"convert", "--extent", "61x5", "IN", "OUT"},
         1,
         endsEarly + refused,
         false},
        {"a PNG that ends with its last image data chunk's data",
         noChecksum,
         {"convert", "IN", "OUT"},
         1,
         endsEarly + refused,
         false},
        {"a PNG whose last image data chunk's checksum is wrong",
         badChecksum,
         {"convert", "IN", "OUT"},
         1,
         wrongSum + refused,
         false},
        {"a PNG whose last image data chunk's checksum is wrong, accepted",
         badChecksum,
         {"convert", "--allow-truncated", "IN", "OUT"},
         0,
         "warning: " + wrongSum + accepted,
         true},
        {"a PNG with a text chunk whose checksum is wrong, skipped",
         withBadTextChunk(ok),
         {"convert", "IN", "OUT"},
         0,
         "",
         true},
        {"a PNG without its IEND chunk, viewed",
         noEnd,
         {"view", "--width", "20", "IN"},
         1,
         endsEarly + refused,
         false},
        {"a PNG without its IEND chunk, viewed, accepted",
         noEnd,
         {"view", "--allow-truncated", "--width", "20", "IN"},
         0,
         "warning: " + endsEarly + accepted,
         false},
    };
#if XBM_DAMAGED_JPEG
    const std::string baseline = jpeg(96, 80, false);
    const std::string stopped = stoppedAtAMarker(baseline);
    // The message for data that runs into a marker; jpegEnds is the one for a file that simply
    // runs out.
    const std::string hitMarker =
        "the JPEG file is damaged: Corrupt JPEG data: premature end of data segment";
    const std::string jpegEnds = "the JPEG file is damaged: Premature end of JPEG file";
    // The three bytes are the inserted "abc", and 0xdb is the marker of the quantisation tables
    // they were put before.
    const std::string extraneous =
        "the JPEG file is damaged: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb";
    const std::vector<Case> jpegs = {
        {"a whole JPEG", baseline, {"convert", "IN", "OUT"}, 0, "", true},
        {"a JPEG whose data stops at a marker",
         stopped,
         {"convert", "IN", "OUT"},
         1,
         hitMarker + refused,
         false},
        {"a JPEG whose data stops at a marker, accepted",
         stopped,
         {"convert", "--allow-truncated", "IN", "OUT"},
         0,
         "warning: " + hitMarker + accepted,
         true},
        {"a JPEG whose data stops at a marker, cropped to its top",
         stopped,
         {"convert", "--extent", "96x4", "IN", "OUT"},
         1,
         hitMarker + refused,
         false},
        {"a JPEG without its end marker",
         baseline.substr(0, baseline.size() - 2),
         {"convert", "IN", "OUT"},
         1,
         jpegEnds + refused,
         false},
        {"a JPEG cut in half",
         baseline.substr(0, baseline.size() / 2),
         {"convert", "IN", "OUT"},
         1,
         jpegEnds + refused,
         false},
        {"a JPEG cut in half, accepted",
         baseline.substr(0, baseline.size() / 2),
         {"convert", "--allow-truncated", "IN", "OUT"},
         0,
         "warning: " + jpegEnds + accepted,
         true},
        {"a progressive JPEG cut in half",
         jpeg(96, 80, true).substr(0, 900),
         {"convert", "IN", "OUT"},
         1,
         jpegEnds + refused,
         false},
        {"a JPEG with bytes before a marker",
         withBytesBeforeAMarker(baseline),
         {"convert", "IN", "OUT"},
         1,
         extraneous + refused,
         false},
        {"a JPEG with bytes before a marker, accepted",
         withBytesBeforeAMarker(baseline),
         {"convert", "--allow-truncated", "IN", "OUT"},
         0,
         "warning: " + extraneous + accepted,
         true},
        {"a JPEG whose data stops at a marker, viewed, accepted",
         stopped,
         {"view", "--allow-truncated", "--width", "20", "IN"},
         0,
         "warning: " + hitMarker + accepted,
         false},
    };
    all.insert(all.end(), jpegs.begin(), jpegs.end());
#endif
#if XBM_DAMAGED_TIFF
    // Empty if the directory is not laid out as the maker expects, which the test catches before
    // it runs the case.
    const std::string strip = halfAJpegStripTiff(scratch + "/made.tif");
    const std::string stripEnds = "the TIFF file is damaged: Premature end of JPEG file";
    const std::vector<Case> tiffs = {
        {"a TIFF whose JPEG strip ends early",
         strip,
         {"convert", "IN", "OUT"},
         1,
         stripEnds + refused,
         false},
        {"a TIFF whose JPEG strip ends early, accepted",
         strip,
         {"convert", "--allow-truncated", "IN", "OUT"},
         0,
         "warning: " + stripEnds + accepted,
         true},
    };
    all.insert(all.end(), tiffs.begin(), tiffs.end());
#else
    // Without the TIFF cases nothing uses the parameter, and the cast keeps the compiler from
    // warning about it.
    static_cast<void>(scratch);
#endif
    return all;
}

// Runs each case on numbered files of its own in one shared directory, checks the exit status, the
// exact words and the output, and at the end counts what the directory holds.
TEST(Damaged, RefusedInWordsUnlessAllowedWhenAWarningSaysSo) {
    const xbmtest::ScratchDir dir;
    // The TIFF maker's file goes into a second directory so that it does not upset the count of
    // files at the end.
    const xbmtest::ScratchDir makers;
    const std::vector<Case> all = cases(makers.path());
    size_t written = 0;
    int n = 0;
    for (const Case& c : all) {
        // An empty input means that a maker gave up, so the test stops here instead of blaming the
        // program.
        ASSERT_FALSE(c.bytes.empty()) << c.what << ": the fixture is not as expected";
        const std::string name = std::to_string(n++);
        const std::string in = dir.write(name + ".in", c.bytes);
        const std::string out = dir.path() + "/" + name + ".pbm";
        // Adds up the outputs expected for the count after the loop.
        written += c.written ? 1 : 0;
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(arg == "IN" ? in : arg == "OUT" ? out : arg);
        const xbmtest::RunResult run = xbmtest::runXbm(args);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        // The program's name and the input's path are put in front here, as the path is not known
        // when the table is built.
        EXPECT_EQ(run.err, c.saying.empty() ? "" : "xbm: " + in + ": " + c.saying) << c.what;
        EXPECT_EQ(fs::exists(xbmtest::fsPath(out)), c.written) << c.what;
    }
    // Nothing is left beside the outputs: no scratch of a refused conversion.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(xbmtest::fsPath(dir.path()))) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        ++files;
    }
    // One input for each case and one output for each case that writes: the 11 PNG cases, 4 of
    // which write, make 15 files.
    EXPECT_EQ(files, all.size() + written);
}

// A batch goes on past a damaged file, which fails, or converts with its warning.
TEST(Damaged, InABatchFailsAloneOrConvertsWithItsWarning) {
    const xbmtest::ScratchDir dir;
    const std::string ok = png(20, 10);
    dir.write("whole.png", ok);
    const std::string cut = dir.write("cut.png", ok.substr(0, lastChunk(ok, "IEND")));
    // What one batch over the same two files is given and should give; the options are the only
    // difference in the input.
    struct Row {
        std::vector<std::string> options;
        int status;
        std::string summary;
        std::string saying;
        bool cutWritten;
    };
    const std::string endsEarly = "the PNG file is damaged: it ends before its IEND chunk";
    const Row rows[] = {
        {{},
         1,
         "1 converted, 1 failed, 0 skipped\n",
         "xbm: " + cut + ": " + endsEarly + " (--allow-truncated reads what it holds)\n",
         false},
        {{"--allow-truncated"},
         0,
         "2 converted, 0 failed, 0 skipped\n",
         "xbm: " + cut + ": warning: " + endsEarly +
             "; read as the decoder makes of it (--allow-truncated)\n",
         true},
    };
    int n = 0;
    for (const Row& r : rows) {
        // Each row has its own output directory, so files from the first run cannot satisfy the
        // checks of the second.
        const std::string out = dir.path() + "/out" + std::to_string(n++);
        std::vector<std::string> args = {"convert", "-q", "--to", "pbm", "--out-dir", out};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.push_back(dir.path() + "/whole.png");
        args.push_back(cut);
        const xbmtest::RunResult run = xbmtest::runXbm(args);
        EXPECT_EQ(run.status, r.status) << run.err;
        // The summary is expected on standard output even with -q, while the words about the
        // damaged file go to standard error.
        EXPECT_EQ(run.out, r.summary);
        EXPECT_EQ(run.err, r.saying);
        // The whole file has to be converted in both rows, whatever becomes of the damaged one.
        EXPECT_TRUE(fs::exists(xbmtest::fsPath(out + "/whole.pbm")));
        EXPECT_EQ(fs::exists(xbmtest::fsPath(out + "/cut.pbm")), r.cutWritten);
    }
}

}  // namespace
