// The program against names, inputs and limits that an attacker or an unlucky system chooses:
// file names that are not UTF-8, messages that must name the real cause, and conversions that
// must come out the same when no thread can be started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/cli_support.h"
#include "commands/info.h"
#include "support/fixtures.h"
#include "xbmfilter/filter.h"

namespace {

namespace fs = std::filesystem;
using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;

std::string hexOf(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        char piece[4];
        std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned char>(ch));
        out += piece;
    }
    return out;
}

// --- names that are not UTF-8 ----------------------------------------------------------------

struct ByteName {
    const char* what;
    std::string leaf;   // the name's bytes before ".xbm"
    const char* shown;  // how a message shows them
};

// Names POSIX allows that are no UTF-8: each must name its own file, never a twin that holds
// U+FFFD where the name has a byte.
const ByteName kByteNames[] = {
    {"one byte", "\xff", "\\xff"},
    {"a continuation byte alone", "a\x80z", "a\\x80z"},
    {"a sequence cut short", "\xc3", "\\xc3"},
    {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"Latin-1 beside UTF-8", "caf\xe9-\xc3\xa9", "caf\\xe9-\xc3\xa9"},
    {"a line end and an escape", "a\nb\x1b[m", "a\\x0ab\\x1b[m"},
};

TEST(Names, BytesThatAreNotUtf8NameTheirOwnFile) {
    XBM_NOT_ON_WINDOWS("names there are UTF-16 and hold no bytes that are not UTF-8");
    const Pixels picture = xbmtest::pattern(13, 5, 21);
    const Pixels twin = xbmtest::pattern(13, 5, 22);
    for (const ByteName& c : kByteNames) {
        xbmtest::ScratchDir dir;
        const std::string name = c.leaf + ".xbm";
        const std::string shown = std::string(c.shown) + ".xbm";
        dir.write(name, xbmtest::xbmText(picture, "p"));
        dir.write("\xef\xbf\xbd.xbm", xbmtest::xbmText(twin, "t"));  // U+FFFD
        dir.write("in.pbm", xbmtest::pbmBytes(picture));

        const auto read = runXbm({"convert", name, "out.pbm"}, dir.path());
        EXPECT_EQ(read.status, 0) << c.what << ": " << read.err;
        EXPECT_EQ(readFile(dir.path() + "/out.pbm"), xbmtest::pbmBytes(picture))
            << c.what << ": the wrong file was read";

        const auto info = runXbm({"info", name, "missing" + name}, dir.path());
        EXPECT_EQ(info.out, shown + ": XBM, 13 x 5, bilevel, 1 bit per pixel, 20 bytes\nmissing" +
                                shown + ": " + xbmtest::missingFileWords() + "\n")
            << c.what;
        const auto missing = runXbm({"convert", "missing" + name, "x.pbm"}, dir.path());
        EXPECT_EQ(missing.err,
                  "xbm: missing" + shown + ": cannot open it: No such file or directory\n")
            << c.what;

        // Written under the name, with nothing left beside it.
        const std::vector<std::string> before = xbmtest::listTree(dir.path());
        for (const char* prefix : {"o", "p"}) {
            const std::string out = prefix + name;
            const auto write =
                runXbm({"convert", prefix[0] == 'o' ? "in.pbm" : name, out}, dir.path());
            EXPECT_EQ(write.status, 0) << c.what << ": " << write.err;
        }
        std::vector<std::string> after = before;
        after.push_back("o" + name);
        after.push_back("p" + name);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(xbmtest::listTree(dir.path()), after)
            << c.what << ": not the names asked for, or scratch left";
        for (const char* prefix : {"o", "p"}) {
            const Pixels have =
                xbmtest::readXbm(xbmtest::module(), dir.path() + "/" + prefix + name);
            EXPECT_EQ(have, picture)
                << c.what << ": " << xbmtest::describeDifference(have, picture);
        }

        // And found in a folder, with the output named alike.
        fs::create_directories(dir.path() + "/tree/" + c.leaf);
        dir.write("tree/" + c.leaf + "/" + name, xbmtest::xbmText(picture, "p"));
        const auto batch =
            runXbm({"convert", "--to", "pbm", "--out-dir", "out", "-r", "tree"}, dir.path());
        EXPECT_EQ(batch.status, 0) << c.what << ": " << batch.err;
        EXPECT_EQ(batch.out, "1 converted, 0 failed, 0 skipped\n") << c.what << ": " << batch.err;
        EXPECT_EQ(readFile(dir.path() + "/out/" + c.leaf + "/" + c.leaf + ".pbm"),
                  xbmtest::pbmBytes(picture))
            << c.what;
    }
}

// JSON has no bytes, only characters: a byte that is not UTF-8 is the escape \udcNN, which a
// parser that keeps lone surrogates (Python's) turns back into the very name.
TEST(Names, JsonGivesEveryByteOfANameBack) {
    XBM_NOT_ON_WINDOWS(
        "names there are UTF-16, and the JSON is parsed with the build machine's Python");
    xbmtest::ScratchDir dir;
    std::vector<std::string> args{"info", "--json"};
    std::string want;
    for (const ByteName& c : kByteNames) {
        const std::string name = c.leaf + ".xbm";
        dir.write(name, xbmtest::xbmText(xbmtest::pattern(3, 2, 1), "p"));
        args.push_back(name);
        want += hexOf(name) + " ok\n";
    }
    args.push_back("gone\xfe.xbm");
    want += hexOf("gone\xfe.xbm") + " error\n";
    const auto run = runXbm(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(xbmcli::jsonString("a\xff\xc3\xa9\""), "\"a\\udcff\xc3\xa9\\\"\"");
    const auto parsed = xbmtest::runProgram(
        {XBM_PYTHON, "-c",
         "import json,sys\n"
         "for line in open(sys.argv[1], encoding='ascii', errors='surrogateescape'):\n"
         "    o = json.loads(line)\n"
         "    print(o['name'].encode('utf-8', 'surrogateescape').hex(), o['result'])\n",
         dir.write("out.json", run.out)});
    ASSERT_EQ(parsed.status, 0) << parsed.err << run.out;
    EXPECT_EQ(parsed.out, want) << run.out;
}

// --- messages that name the cause ------------------------------------------------------------

struct MessageCase {
    const char* what;
    std::string input;   // a file name in the scratch folder
    std::string bytes;   // its content
    std::string output;  // where it goes
    int status;
    const char* wanted;    // a piece of the message, or null for none
    const char* unwanted;  // what it must not say
};

TEST(Messages, NameTheOutputOrTheLimitThatFailed) {
    const Pixels picture = xbmtest::pattern(9, 3, 5);
    constexpr uint64_t kPast = (uint64_t{64} << 20) + 1;
    constexpr uint64_t kWithin = (uint64_t{64} << 20) - 4096;
    const std::string pbm = xbmtest::pbmBytes(picture);
    const MessageCase cases[] = {
        {"the longest identifier", "in.pbm", pbm, std::string(FLT_IDENTIFIER_MAX, 'a') + ".xbm", 0,
         nullptr, "FLT_ERR"},
        {"an identifier of 222 bytes", "in.pbm", pbm, std::string(222, 'a') + ".xbm", 1,
         "xbm: in.pbm: the name of the file to write makes an XBM identifier of 222 bytes, longer "
         "than the 221 an "
         "XBM file can hold (FLT_ERR_TEXT)\n",
         "text ended early"},
        // The longest file name most file systems take.
        {"an identifier of 251 bytes", "in.pbm", pbm, std::string(251, 'b') + ".xbm", 1,
         "identifier of 251 bytes, longer than the 221", "text ended early"},
        {"a PNG with 1000 text chunks", "t.png", xbmtest::blackPng(8, 2, false, 1000), "t.pbm", 0,
         nullptr, "chunk"},
        {"a PNG with 1001 text chunks", "t.png", xbmtest::blackPng(8, 2, false, 1001), "t.pbm", 1,
         "more than 1000 text or other ancillary chunks", "non-recoverable"},
        {"a PNG with 300000 text chunks", "t.png", xbmtest::blackPng(8, 2, true, 300000), "t.xbm",
         1, "more than 1000 text or other ancillary chunks", "non-recoverable"},
        // One chunk, of a few hundred KiB, inflating past the limit by itself.
        {"a PNG whose ICC profile inflates past 64 MiB", "t.png",
         xbmtest::blackPngWith("iCCP", std::string("icc\0\0", 5) + xbmtest::deflatedZeros(kPast)),
         "t.pbm", 1,
         "xbm: t.png: the PNG file cannot be read: its iCCP chunk inflates to more than 64 MiB, "
         "the limit xbm sets for what is not the image\n",
         "1000"},
        {"a PNG whose compressed text inflates past 64 MiB", "t.png",
         xbmtest::blackPngWith("zTXt", std::string("k\0\0", 3) + xbmtest::deflatedZeros(kPast)),
         "t.pbm", 1, "its zTXt chunk inflates to more than 64 MiB", "1000"},
        {"a PNG whose ICC profile inflates to 64 MiB less a page", "t.png",
         xbmtest::blackPngWith("iCCP", std::string("icc\0\0", 5) + xbmtest::deflatedZeros(kWithin)),
         "t.pbm", 0, nullptr, "chunk"},
    };
    for (const MessageCase& c : cases) {
        xbmtest::ScratchDir dir;
        dir.write(c.input, c.bytes);
        const std::vector<std::string> before = xbmtest::listTree(dir.path());
        const auto run = runXbm({"convert", c.input, c.output}, dir.path());
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        if (c.wanted != nullptr) {
            EXPECT_NE(run.err.find(c.wanted), std::string::npos) << c.what << ": have " << run.err;
        }
        EXPECT_EQ(run.err.find(c.unwanted), std::string::npos) << c.what << ": have " << run.err;
        if (c.status != 0) {
            EXPECT_EQ(xbmtest::listTree(dir.path()), before) << c.what << ": something was left";
        } else if (c.output.ends_with(".xbm")) {
            EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), dir.path() + "/" + c.output), picture)
                << c.what;
        }
    }
}

// Little-endian fields, for the headers made below.
std::string little(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A one-strip bilevel TIFF of the compression given, whose strip is the bytes given,
// min-is-white unless `photometric` says min-is-black (1).
std::string tiffOfStrip(uint32_t width, uint32_t height, uint16_t compression,
                        const std::string& strip, uint16_t photometric = 0) {
    struct Tag {
        uint16_t id, type;
        uint32_t value;
    };
    constexpr uint32_t kTags = 9;
    const uint32_t data = 8 + 2 + 12 * kTags + 4;
    const Tag tags[kTags] = {{256, 4, width},
                             {257, 4, height},
                             {258, 3, 1},
                             {259, 3, compression},
                             {262, 3, photometric},
                             {273, 4, data},
                             {277, 3, 1},
                             {278, 4, height},
                             {279, 4, static_cast<uint32_t>(strip.size())}};
    std::string out = "II*" + std::string(1, '\0') + little(8, 4) + little(kTags, 2);
    for (const Tag& t : tags)
        out += little(t.id, 2) + little(t.type, 2) + little(1, 4) + little(t.value, 4);
    return out + little(0, 4) + strip;
}

// A bilevel TIFF converted as it is gives its own bits, black where a min-is-white file's bit
// is 1 and a min-is-black file's 0, the padding bits of its rows left out; the threshold
// of 0 makes every pixel white and that of 256 every pixel black, as for any grey.
TEST(Readers, ABilevelTiffGivesItsOwnBits) {
    if (XBM_READ_TIFF == 0) GTEST_SKIP() << "this build reads no TIFF";
    const Pixels picture = xbmtest::pattern(13, 5, 7);
    for (const uint16_t photometric : {uint16_t{0}, uint16_t{1}}) {
        std::string strip;
        for (int32_t y = 0; y < picture.height; ++y) {
            uint8_t bytes[2] = {0, 0x07};  // padding bits set, as a careless writer leaves them
            for (int32_t x = 0; x < picture.width; ++x) {
                if (picture.at(x, y) == (photometric == 0))
                    bytes[x / 8] = static_cast<uint8_t>(bytes[x / 8] | (0x80u >> (x % 8)));
            }
            strip.append(reinterpret_cast<const char*>(bytes), 2);
        }
        struct Case {
            std::vector<std::string> options;
            int fill;  // -1 the picture, 0 all white, 1 all black
        };
        const Case cases[] = {{{}, -1},
                              {{"--threshold", "1"}, -1},
                              {{"--threshold", "255"}, -1},
                              {{"--threshold", "0"}, 0},
                              {{"--threshold", "256"}, 1}};
        for (const Case& c : cases) {
            for (const char* target : {"out.pbm", "out.xbm"}) {
                xbmtest::ScratchDir dir;
                const std::string in =
                    dir.write("in.tif", tiffOfStrip(13, 5, 1, strip, photometric));
                std::vector<std::string> args{"convert"};
                args.insert(args.end(), c.options.begin(), c.options.end());
                const std::string out = dir.path() + "/" + target;
                args.insert(args.end(), {in, out});
                const auto run = runXbm(args);
                const std::string what = "photometric " + std::to_string(photometric) + " " +
                                         (c.options.empty() ? "" : c.options[1]) + " " + target;
                ASSERT_EQ(run.status, 0) << what << ": " << run.err;
                Pixels want = picture;
                if (c.fill >= 0) std::fill(want.black.begin(), want.black.end(), c.fill);
                const Pixels have = std::string(target).ends_with(".pbm")
                                        ? xbmtest::readPbm(out)
                                        : xbmtest::readXbm(xbmtest::module(), out);
                EXPECT_EQ(have, want) << what << ": " << xbmtest::describeDifference(have, want);
            }
        }
    }
}

// A BMP header of 24-bit rows, bottom-up, with no pixel data after it.
std::string bmpHeader(uint32_t width, uint32_t height) {
    return "BM" + little(54, 4) + little(0, 4) + little(54, 4) + little(40, 4) + little(width, 4) +
           little(height, 4) + little(1, 2) + little(24, 2) + std::string(24, '\0');
}

struct WordsCase {
    const char* what;
    bool built;  // the reader is in this build
    std::string input;
    std::string bytes;
    std::vector<std::string> options;
    std::string wanted;    // the start of standard error, after "xbm: INPUT: "
    const char* unwanted;  // what it must not say
};

// A refusal says what went wrong with this file, in the words of whoever found it.
TEST(Messages, SayTheReasonOfTheFile) {
    const WordsCase cases[] = {
        // libtiff gives the fax decoder's findings as warnings, then fails without an error.
        {"a G4 TIFF whose strip is broken",
         XBM_READ_TIFF != 0,
         "g4.tif",
         tiffOfStrip(64, 16, 4, std::string(8, '\0')),
         {},
         "the TIFF image cannot be decoded: Fax4Decode: ",
         "cannot be decoded\n"},
        // The resize's taps for a row of 20000000 pixels to 10 are 20000020.
        {"a resize of a row too wide",
         true,
         "wide.pbm",
         "P1\n20000000 1\n0",
         {"--resize", "10"},
         "a row of 20000000 pixels is wider than image preparation handles (64 MiB a row "
         "buffer)\n",
         "20000020"},
        // 6.4e15 bytes on, past what ext4 and NTFS hold, whose seek there fails (EINVAL).
        {"a BMP whose rows lie past the largest file",
         true,
         "tall.bmp",
         bmpHeader(1000000, 2147483647),
         {},
         "the BMP data ends early, in row 1 of 2147483647",
         "Invalid argument"},
    };
    for (const WordsCase& c : cases) {
        if (!c.built) continue;
        xbmtest::ScratchDir dir;
        dir.write(c.input, c.bytes);
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.input, "out.pbm"});
        const auto run = runXbm(args, dir.path());
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
        EXPECT_EQ(run.err.rfind("xbm: " + c.input + ": " + c.wanted, 0), 0u)
            << c.what << ": have " << run.err;
        EXPECT_EQ(run.err.find(c.unwanted), std::string::npos) << c.what << ": have " << run.err;
        EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{c.input}) << c.what;
    }
}

#ifndef _WIN32  // limits set with prlimit(1), in the child alone
// An address-space limit breaks the sanitizers' own shadow mappings, and they need files too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

xbmtest::RunResult runLimited(const std::vector<std::string>& limits,
                              const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{"prlimit"};
    argv.insert(argv.end(), limits.begin(), limits.end());
    argv.push_back("--");
    argv.push_back(XBM_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    argv[0] = "/usr/bin/prlimit";
    return xbmtest::runProgram(argv, cwd);
}

// With room for one file besides the standard streams, the next open fails: the message gives
// the system's reason, and keeps the code's name where the module's open failed. An XBM input
// takes one: its probe's open, held through its load, serves the module's open of it too.
TEST(Messages, AFileThatWillNotOpenSaysWhy) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' checks open files of their own";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
    // More rows than the XBM reader queues: its load is open while the output is opened.
    const Pixels picture = xbmtest::pattern(2100, 200, 9);
    struct Route {
        const char* in;
        const char* out;
        const char* says;
    };
    const Route routes[] = {
        // the program cannot create the unnamed file the module's save is to write into
        {"in.pbm", "out.xbm", ": cannot create a file in .: Too many open files\n"},
        {"in.xbm", "out.xbm", ": cannot create a file in .: Too many open files\n"},
        // the program cannot create its output while the module's load reads the input
        {"in.xbm", "out.pbm", ": cannot create a file in .: Too many open files\n"},
    };
    for (const auto& [in, out, says] : routes) {
        xbmtest::ScratchDir dir;
        dir.write("in.pbm", xbmtest::pbmBytes(picture));
        dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
        const auto run = runLimited({"--nofile=4"}, {"convert", in, out}, dir.path());
        EXPECT_EQ(run.status, 1) << in << " to " << out;
        EXPECT_NE(run.err.find(says), std::string::npos)
            << in << " to " << out << ": have " << run.err;
        EXPECT_FALSE(fs::exists(dir.path() + "/" + out)) << in << " to " << out;
    }
}

#ifndef _WIN32  // POSIX reasons, a folder that opens, /proc and prlimit
// Every failure of the file system the host reports names the system's reason, whichever call
// met it: an open, a read, a write.
TEST(Messages, FileSystemFailuresGiveTheSystemsReason) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
    const Pixels picture = xbmtest::pattern(2000, 200, 4);
    xbmtest::ScratchDir dir;
    dir.write("in.pbm", xbmtest::pbmBytes(picture));
    fs::create_directory(dir.path() + "/folder.xbm");
    const auto reason = [](int code) { return std::generic_category().message(code); };
    struct Case {
        const char* what;
        std::vector<std::string> limits;  // for prlimit, or none
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"a folder to probe",
         {},
         {"info", "folder.xbm"},
         "folder.xbm: the file could not be opened: " + reason(EISDIR) + " (FLT_ERR_OPEN)\n",
         ""},
        // Nothing maps address 0 of the program's own memory: the read fails after the open.
        {"a file that cannot be read",
         {},
         {"info", "/proc/self/mem"},
         "/proc/self/mem: the file could not be read: " + reason(EIO) + " (FLT_ERR_READ)\n",
         ""},
        // The module writes into a scratch file of ours: its failure is the output's, in words.
        {"the module's save past the file size limit",
         {"--fsize=40000"},
         {"convert", "in.pbm", "out.xbm"},
         "",
         "xbm: in.pbm: the output could not be written in full: " + reason(EFBIG) +
             " (FLT_ERR_WRITE)\n"},
        {"the text writer past the file size limit",
         {"--fsize=40000"},
         {"convert", "in.pbm", "out.h"},
         "",
         "xbm: in.pbm: the output cannot be written: " + reason(EFBIG) + "\n"},
        {"the module's text handed to a full device",
         {},
         {"convert", "--to", "xbm", "in.pbm", "/dev/full"},
         "",
         "xbm: in.pbm: the output cannot be written: " + reason(ENOSPC) + "\n"},
        {"a PBM past the file size limit",
         {"--fsize=40000"},
         {"convert", "in.pbm", "out.pbm"},
         "",
         "xbm: in.pbm: the output cannot be written: " + reason(EFBIG) + "\n"},
    };
    for (const Case& c : cases) {
        const auto run = c.limits.empty() ? runXbm(c.args, dir.path())
                                          : runLimited(c.limits, c.args, dir.path());
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
    }
    EXPECT_EQ(xbmtest::listTree(dir.path()), (std::vector<std::string>{"folder.xbm/", "in.pbm"}))
        << "the failed save left a file behind";
}
#endif

TEST(Messages, OutOfMemorySaysSo) {
    if (kSanitized) GTEST_SKIP() << "a limit on address space breaks the sanitizers";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
    xbmtest::ScratchDir dir;
    // Interlaced: gathered whole, 512 MiB of rows, in a process given 256 MiB; the memory
    // budget is set above that, so that the system's refusal is what the message reports.
    dir.write("big.png", xbmtest::blackPng(262144, 16384, true));
    const std::vector<std::vector<std::string>> commands = {
        {"view", "--max-memory", "8G", "--width", "40", "big.png"},
        {"convert", "--max-memory", "8G", "big.png", "big.pbm"},
        {"convert", "--max-memory", "8G", "big.png", "big.xbm"},
    };
    for (const auto& command : commands) {
        const auto run = runLimited({"--as=268435456"}, command, dir.path());
        const std::string what = command[0] + " " + command.back();
        EXPECT_EQ(run.status, 1) << what << ": " << run.err;
        EXPECT_NE(run.err.find("xbm: big.png: out of memory"), std::string::npos)
            << what << ": have " << run.err;
        EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << what << ": have " << run.err;
        EXPECT_EQ(run.err.find("module's buffer"), std::string::npos)
            << what << ": have " << run.err;
    }
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"big.png"});
}

// --- threads that cannot be started ----------------------------------------------------------

// A thread's stack is as large as the stack limit: at 1 GiB, in 768 MiB of address space, no
// thread can be started at all, and every conversion runs on the main thread.
TEST(Threads, WithoutThreadsTheOutputsAreTheSame) {
    if (kSanitized) GTEST_SKIP() << "a limit on address space breaks the sanitizers";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
    xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/many/sub");
    for (int i = 0; i < 12; ++i) {
        const Pixels picture =
            xbmtest::pattern(2100 + i, 9 + i, static_cast<uint32_t>(i));  // rows past the queue
        const std::string name = "f" + std::to_string(i);
        dir.write((i % 2 ? "many/sub/" : "many/") + name + ".xbm", xbmtest::xbmText(picture, name));
    }
    dir.write("many/g.pbm", xbmtest::pbmBytes(xbmtest::pattern(30, 30, 99)));
    dir.write("many/h.png", xbmtest::blackPng(17, 5, true));
    const std::vector<std::string> limits{"--stack=1073741824", "--as=805306368"};
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "many/f0.xbm", "OUT/f0.xbm"},
        {"convert", "--to", "xbm", "--out-dir", "OUT", "-j", "6", "-r", "many"},
        {"convert", "--to", "pbm", "--out-dir", "OUT", "-j", "15", "-r", "many"},
    };
    for (const auto& command : commands) {
        const auto in = [&command](const char* out) {
            std::vector<std::string> args = command;
            for (std::string& a : args) {
                if (const size_t at = a.find("OUT"); at != std::string::npos) a.replace(at, 3, out);
            }
            return args;
        };
        std::string what;
        for (const std::string& a : command) what += a + " ";
        fs::create_directories(dir.path() + "/free");
        fs::create_directories(dir.path() + "/limited");
        const auto free = runXbm(in("free"), dir.path());
        const auto limited = runLimited(limits, in("limited"), dir.path());
        ASSERT_EQ(free.status, 0) << what << free.err;
        EXPECT_EQ(limited.status, 0) << what << limited.err;
        EXPECT_EQ(limited.out, free.out) << what;
        EXPECT_EQ(limited.err, "") << what;
        const auto tree = xbmtest::readTree(dir.path() + "/free");
        EXPECT_FALSE(tree.empty()) << what;
        EXPECT_EQ(xbmtest::readTree(dir.path() + "/limited"), tree) << what;
        fs::remove_all(dir.path() + "/free");
        fs::remove_all(dir.path() + "/limited");
    }
}

// Without a thread to read it on, an XBM file written as XBM is gathered whole first, and that
// is claimed of the budget like any other gather; with one, its rows stream.
TEST(Threads, WithoutThreadsAGatheredXbmIsClaimedOfTheBudget) {
    if (kSanitized) GTEST_SKIP() << "a limit on address space breaks the sanitizers";
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
    xbmtest::ScratchDir dir;
    const Pixels picture = xbmtest::pattern(2100, 9, 7);  // rows of 263 bytes
    dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    const std::vector<std::string> limits{"--stack=1073741824", "--as=805306368"};
    struct Case {
        bool threads;
        const char* budget;
        const char* error;  // null when it converts
    };
    const Case cases[] = {
        {true, "1K", nullptr},
        {false, "1K",
         "the XBM file of 2100 x 9 pixels held whole for want of a thread needs 2.3 KiB (2367 "
         "bytes) of memory, more than the limit of 1 KiB (--max-memory)"},
        {false, "3K", nullptr},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.threads ? "with" : "without") + " threads within " + c.budget;
        fs::remove(dir.path() + "/out.xbm");
        const std::vector<std::string> args = {"convert", "--max-memory", c.budget, "in.xbm",
                                               "out.xbm"};
        const auto run =
            c.threads ? runXbm(args, dir.path()) : runLimited(limits, args, dir.path());
        if (c.error == nullptr) {
            ASSERT_EQ(run.status, 0) << what << ": " << run.err;
            EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), dir.path() + "/out.xbm"), picture)
                << what;
        } else {
            EXPECT_EQ(run.status, 1) << what;
            EXPECT_NE(run.err.find(c.error), std::string::npos) << what << ": " << run.err;
            EXPECT_FALSE(fs::exists(dir.path() + "/out.xbm")) << what;
        }
    }
}
#endif

}  // namespace
