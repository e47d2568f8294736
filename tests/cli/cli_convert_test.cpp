// The xbm program end to end: command lines, conversions in every direction, what a failure
// leaves behind, and the picture it draws.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_support.h"
#include "commands/info.h"
#include "help.h"
#include "support/fixtures.h"

namespace {

using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;

// Glues the arguments together for the failure messages. A space goes in front of an argument once
// the text holds something, so there is none at the start: {"info", "a.xbm"} gives "info a.xbm".
// Nothing is quoted, so an argument with a space in it reads like two.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// --- command lines -----------------------------------------------------------------------

TEST(Usage, BadCommandLinesExitTwoWithAUsageMessage) {
    xbmtest::ScratchDir dir;
    // The input is real and readable. A refusal below therefore comes from the command line itself
    // and not from a file that cannot be opened, which would end with status 1.
    const std::string in = dir.write("a.xbm", xbmtest::xbmText(xbmtest::pattern(9, 3, 1), "a"));
    // The rows cover an unknown command or option, a missing or surplus operand, a value given to
    // a flag, a target whose format cannot be told, numbers out of range, batch options without a
    // batch, and options given twice. The empty first row is xbm with no arguments. The threshold
    // is refused at 257 and -1 because 0 to 256 is the range that
    // ThresholdDecidesWhichGreysTurnBlack runs through.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"--frobnicate"},
        {"info"},
        {"info", "--json=yes", in},
        {"info", "--bogus", in},
        {"convert"},
        {"convert", in},
        {"convert", in, dir.path() + "/b.png", dir.path() + "/c.png"},
        {"convert", in, dir.path() + "/b.gif"},
        {"convert", in, dir.path() + "/noextension"},
        {"convert", "--to", "gif", in, dir.path() + "/b.png"},
        {"convert", "--to"},
        {"convert", "--threshold", "abc", in, dir.path() + "/b.png"},
        {"convert", "--threshold", "257", in, dir.path() + "/b.png"},
        {"convert", "--threshold=-1", in, dir.path() + "/b.png"},
        {"convert", "--scale", "0", in, dir.path() + "/b.png"},
        {"convert", "--plain=1", in, dir.path() + "/b.pbm"},
        {"convert", "-r", in, dir.path() + "/b.png"},
        {"convert", "-j", "4", in, dir.path() + "/b.png"},
        {"convert", "--out-dir", dir.path() + "/out", in},
        {"convert", "--to", "png", "--out-dir", dir.path() + "/out"},
        {"convert", "--to", "png", "--out-dir", dir.path() + "/out", "-j", "0", in},
        {"convert", "--to", "png", "--out-dir", dir.path() + "/out", "-jx", in},
        {"convert", "-x", in, dir.path() + "/b.png"},
        {"view"},
        {"view", in, in},
        {"view", "--width", "0", in},
        {"view", "--width"},
        {"help", "frobnicate"},
        {"convert", "--rotate", "90", "--rotate", "180", in, dir.path() + "/b.png"},
        {"convert", "--flip", "--flip", in, dir.path() + "/b.png"},
        {"convert", "--threshold=1", "--threshold", "1", in, dir.path() + "/b.png"},
        {"convert", "--to", "png", "--out-dir", dir.path() + "/out", "-j", "2", "--jobs", "3", in},
        {"convert", "--to", "png", "--out-dir", dir.path() + "/out", "-qq", in},
        {"view", "--width", "9", "--width", "9", in},
        {"info", "--json", "--json", in},
    };
    for (const auto& args : cases) {
        // Status 2 stands for a command line that is refused, status 1 for work that was started
        // and failed; scripts can tell the two apart, so a row that ends with 1 is a failure here
        // too.
        const xbmtest::RunResult run = runXbm(args);
        EXPECT_EQ(run.status, 2) << "xbm " << joined(args) << "\n" << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos)
            << "xbm " << joined(args) << ": have " << run.err;
        // The usage message belongs on standard error. Standard output stays empty so that a pipe
        // reading it never takes the message for a result.
        EXPECT_EQ(run.out, "") << "xbm " << joined(args);
    }
    // Several rows name this folder and share one scratch folder, so a single look after the loop
    // covers them. It shows that the command line is judged as a whole before anything is created,
    // even when the mistake comes after --out-dir.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out"))
        << "a refused command line made the output folder";
}

TEST(Usage, ARepeatedOptionIsRefusedInWords) {
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("a.xbm", xbmtest::xbmText(xbmtest::pattern(9, 3, 1), "a"));
    const std::string out = dir.path() + "/b.png";
    // An option is known by what it means and not by its spelling: -j4 and --jobs=2 are one
    // option, named --jobs in the message, and the v inside -rv repeats -v. Options with a value
    // quote both values in the order given, while flags have nothing to quote. The same value
    // twice, as in 8 and 8, is refused as well.
    const struct {
        std::vector<std::string> args;
        std::string words;
    } table[] = {
        {{"convert", "--rotate", "90", "--rotate", "180", in, out},
         "option --rotate is given twice ('90', then '180'); give it once"},
        {{"convert", "--resize=8", "--resize", "8", in, out},
         "option --resize is given twice ('8', then '8'); give it once"},
        {{"convert", "--invert", "--invert", in, out},
         "option --invert is given twice; give it once"},
        {{"convert", "--to", "png", "--out-dir", dir.path() + "/o", "-j4", "--jobs=2", in},
         "option --jobs is given twice ('4', then '2')"},
        {{"convert", "--to", "png", "--out-dir", dir.path() + "/o", "-v", "-rv", in},
         "option -v is given twice; give it once"},
    };
    for (const auto& c : table) {
        const xbmtest::RunResult run = runXbm(c.args);
        EXPECT_EQ(run.status, 2) << "xbm " << joined(c.args);
        // The words are looked for as a piece of standard error, since the usage message is
        // printed with them. The --jobs row leaves off the closing advice and so pins less of the
        // text.
        EXPECT_NE(run.err.find(c.words), std::string::npos)
            << "xbm " << joined(c.args) << ": have " << run.err << "want " << c.words;
        // The single-file rows name this target; a refused command must not have begun to write
        // it.
        EXPECT_FALSE(std::filesystem::exists(out)) << "xbm " << joined(c.args);
    }
    // The help, given twice, is still the help: it is no option a value rides on.
    EXPECT_EQ(runXbm({"convert", "--help", "-h"}).status, 0);
}

TEST(Usage, HelpAndVersion) {
    const xbmtest::RunResult version = runXbm({"--version"});
    EXPECT_EQ(version.status, 0);
    // The expected text comes from the same functions the program is built on, so a new version or
    // a reworded help needs no change here. What is tested is that the program prints that text,
    // and nothing besides it, on standard output.
    EXPECT_EQ(version.out, std::string("xbm ") + xbmcli::version() + "\n");

    const xbmtest::RunResult help = runXbm({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, xbmcli::programHelp());
    // Walking the program's own table means that a command added to it is checked without touching
    // this test.
    for (const xbmcli::CommandHelp& command : xbmcli::commands()) {
        // Two spaces before the name and one after it match an entry of the list. A bare search
        // for "info" could also be satisfied by the word in some sentence of the help.
        EXPECT_NE(help.out.find(std::string("  ") + command.name + " "), std::string::npos)
            << "xbm --help does not list " << command.name;
        const xbmtest::RunResult own = runXbm({command.name, "--help"});
        // Both ways of asking for the help of a command must give the same bytes, and those of
        // commandHelp, so neither can drift from the other.
        const xbmtest::RunResult viaHelp = runXbm({"help", command.name});
        EXPECT_EQ(own.status, 0) << command.name;
        EXPECT_EQ(own.out, viaHelp.out) << command.name;
        EXPECT_EQ(own.out, xbmcli::commandHelp(command)) << command.name;
        // The names of an option are searched for as one string, so the help has to show its
        // spellings together exactly as the table holds them.
        for (const xbmcli::OptionHelp& option : command.options) {
            EXPECT_NE(own.out.find(option.names), std::string::npos)
                << "xbm " << command.name << " --help does not show " << option.names;
        }
    }
    for (const std::string& line : {help.out}) {
        std::istringstream lines(line);
        // The size counts bytes, so 79 is the widest line let through and one of 80 fails. A
        // character outside ASCII would count as more than one.
        for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 79u) << "too wide: " << l;
    }
}

// --- info ----------------------------------------------------------------------------------

TEST(Info, OneLinePerFileWithTheCodeNameOfAFailure) {
    xbmtest::ScratchDir dir;
    const std::string good =
        dir.write("good.xbm", xbmtest::xbmText(xbmtest::pattern(13, 5, 2), "good"));
    // The header is well formed apart from the width of -4, so the failure has a line number and a
    // code name to show.
    const std::string bad = dir.write(
        "bad.xbm", "#define bad_width -4\n#define bad_height 2\nstatic char bad_bits[] = {0};\n");
    // Nothing is written under this name; the file has to be absent for the third line of the
    // mixed run.
    const std::string missing = dir.path() + "/missing.xbm";

    const xbmtest::RunResult ok = runXbm({"info", good});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The 20 bytes fit rows padded to a multiple of four bytes: 13 pixels need 2 bytes, padded to
    // 4, and 5 rows of 4 make 20. The 24 bytes for 10 x 6 and the 384 for 48 x 48 further down
    // follow the same rule.
    EXPECT_EQ(ok.out, good + ": XBM, 13 x 5, bilevel, 1 bit per pixel, 20 bytes\n");

    // Two failures must not hide the good file. The lines come in the order of the arguments, a
    // failure is reported on standard output in the place of its file, and the status is 1
    // although one file was read.
    const xbmtest::RunResult mixed = runXbm({"info", good, bad, missing});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out,
              good + ": XBM, 13 x 5, bilevel, 1 bit per pixel, 20 bytes\n" + bad +
                  ": line 1: the width is -4; it must be above 0 (FLT_ERR_FORMAT: not an "
                  "XBM file the module accepts)\n" +
                  missing + ": " + xbmtest::missingFileWords() + "\n");
}

TEST(Info, JsonParsesAndCarriesTheCodes) {
    XBM_NOT_ON_WINDOWS("the JSON is parsed with the build machine's Python");
    xbmtest::ScratchDir dir;
    const std::string good =
        dir.write("good.xbm", xbmtest::xbmText(xbmtest::pattern(13, 5, 2), "good"));
    // The quotes and the tab in the name have to be escaped for the line to be JSON at all.
    // Because Python prints the decoded name back, comparing it with this string shows that the
    // escaping also undoes cleanly.
    const std::string bad =
        dir.write("bad \"quoted\"\t.xbm",
                  "#define bad_width -4\n#define bad_height 2\nstatic char bad_bits[] = {0};\n");
    const xbmtest::RunResult run = runXbm({"info", "--json", good, bad});
    EXPECT_EQ(run.status, 1);
    // The output goes through a file, so the script can read it line by line and needs no standard
    // input.
    const std::string json = dir.write("out.json", run.out);
    // Every line one object; the fields printed back in a fixed order.
    const xbmtest::RunResult parsed =
        xbmtest::runProgram({XBM_PYTHON, "-c",
                             "import json,sys\n"
                             "for line in open(sys.argv[1]):\n"
                             "    o = json.loads(line)\n"
                             "    keys = "
                             "['name','result','format','width','height','colourType',"
                             "'bitsPerPixel','memorySize','code','codeName','message']\n"
                             "    print('|'.join(str(o.get(k, '-')) for k in keys))\n"
                             "    assert set(o) <= set(keys), o\n",
                             json});
    // The script ends with an error when a line is not JSON or holds a key outside its list, so
    // this check covers stray fields as well. A key that is absent is printed as "-", which is how
    // the comparison below tells the fields of a success from those of a failure.
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(
        parsed.out,
        good + "|ok|XBM|13|5|bilevel|1|20|-|-|-\n" + bad +
            "|error|XBM|-|-|-|-|-|-9|FLT_ERR_FORMAT|line 1: the width is -4; it must be above 0 "
            "(FLT_ERR_FORMAT: not an XBM file the module accepts)\n");
}

// Names outside ASCII, and outside every ANSI code page's Latin letters, reach the file system
// intact: on the command line, in the output and in the folders -r walks.
TEST(Names, UnicodeNamesInAndOut) {
    xbmtest::ScratchDir dir;
    const Pixels picture = xbmtest::pattern(13, 5, 2);
    dir.write("\u03c9mega.xbm", xbmtest::xbmText(picture, "omega"));
    // The names are relative and the program runs inside the scratch folder, so the output holds
    // just these names and can be compared in full. The second file does not exist, hence status 1
    // for a run that also describes the first one.
    const auto info = runXbm({"info", "--json", "\u03c9mega.xbm", "\u540d\u524d.xbm"}, dir.path());
    EXPECT_EQ(info.status, 1) << info.err;
    EXPECT_EQ(info.out,
              "{\"name\":\"\u03c9mega.xbm\",\"result\":\"ok\",\"format\":\"XBM\",\"width\":13,"
              "\"height\":5,\"colourType\":\"bilevel\",\"bitsPerPixel\":1,\"memorySize\":20}\n"
              "{\"name\":\"\u540d\u524d.xbm\",\"result\":\"error\",\"format\":\"XBM\",\"code\":" +
                  std::to_string(FLT_ERR_OPEN) + ",\"codeName\":\"FLT_ERR_OPEN\",\"message\":" +
                  xbmcli::jsonString(xbmtest::missingFileWords()) + "}\n");

    // Each target is written by a run of its own, so both kinds of output are made to open a name
    // outside ASCII.
    for (const char* target : {"\u540d\u524d.pbm", "\u540d\u524d.xbm"}) {
        const auto run = runXbm({"convert", "\u03c9mega.xbm", target}, dir.path());
        ASSERT_EQ(run.status, 0) << target << ": " << run.err;
    }
    EXPECT_EQ(readFile(dir.path() + "/\u540d\u524d.pbm"), xbmtest::pbmBytes(picture));
    // A PBM file can be compared byte by byte. The XBM file is loaded through the module instead
    // and compared as pixels, which leaves its text layout free.
    const Pixels have = xbmtest::readXbm(xbmtest::module(), dir.path() + "/\u540d\u524d.xbm");
    EXPECT_EQ(have, picture) << xbmtest::describeDifference(have, picture);

    std::filesystem::create_directories(xbmtest::fsPath(dir.path() + "/\u00e9t\u00e9/\u03b1"));
    dir.write("\u00e9t\u00e9/\u03b1/\u03b2.xbm", xbmtest::xbmText(picture, "beta"));
    // The output folder repeats the tree below the folder that was walked, without that folder's
    // own name: été/α/β.xbm becomes über/α/β.pbm. Neither über nor über/α exists beforehand, so
    // the program has to make both.
    const auto batch = runXbm(
        {"convert", "--to", "pbm", "--out-dir", "\u00fcber", "-r", "\u00e9t\u00e9"}, dir.path());
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.out, "1 converted, 0 failed, 0 skipped\n") << batch.err;
    EXPECT_EQ(readFile(dir.path() + "/\u00fcber/\u03b1/\u03b2.pbm"), xbmtest::pbmBytes(picture));
}

// --- conversions -------------------------------------------------------------------------

struct Size {
    int32_t width;
    int32_t height;
};

// The widths lie around the byte and word edges where packed bits go wrong: 7, 8 and 9 around one
// byte, 16 filling two exactly, and 33 needing one bit beyond 32. The size 1 x 1 is the smallest
// picture there is.
const Size kSizes[] = {{1, 1}, {7, 3}, {8, 2}, {9, 5}, {13, 7}, {16, 1}, {33, 17}};

// Out to PBM or PNG and back to XBM; the middle file is read by code that shares nothing with
// the converter.
TEST(Convert, XbmThroughPbmAndPngAndBack) {
    // The lambdas capture nothing, so they convert to plain function pointers. The seeds keep the
    // two routes on different pictures: for 7 x 3 the PBM route takes 7 and the PNG route 3 + 40 =
    // 43. Widths stop at 33 and the PNG seeds start at 41, so the two ranges do not meet.
    const struct {
        const char* middle;
        uint32_t (*seed)(Size);
    } routes[] = {
        {"mid.pbm", [](Size size) { return static_cast<uint32_t>(size.width); }},
        {"mid.png", [](Size size) { return static_cast<uint32_t>(size.height) + 40; }},
    };
    for (const auto& route : routes) {
        for (const Size size : kSizes) {
            const std::string what = std::string(route.middle) + ", " + std::to_string(size.width) +
                                     " x " + std::to_string(size.height);
            // A fresh folder for each size and route: a conversion that wrote nothing could
            // otherwise pass on the file left by the round before.
            xbmtest::ScratchDir dir;
            const Pixels picture = xbmtest::pattern(size.width, size.height, route.seed(size));
            const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
            const std::string middle = dir.path() + "/" + route.middle;
            const std::string back = dir.path() + "/back.xbm";
            const auto there = runXbm({"convert", in, middle});
            // This has to be an assertion that stops the test, because the steps after it read the
            // file that the run should have made.
            ASSERT_EQ(there.status, 0) << what << ": " << there.err;
            if (middle.ends_with(".pbm")) {
                // PBM has one plain layout for a picture, so the whole file is compared. A PNG may
                // be compressed in many ways and has to be decoded before it can be judged.
                EXPECT_EQ(readFile(middle), xbmtest::pbmBytes(picture)) << what;
            } else {
#ifndef _WIN32  // the build machine's Python, which a Windows test cannot start
                // The tool writes the decoded picture to standard output as PBM; that is saved and
                // read like any other PBM file.
                const auto decoded = xbmtest::runProgram({XBM_PYTHON, XBM_PNGTOOL, "read", middle});
                ASSERT_EQ(decoded.status, 0) << what << ": " << decoded.err;
                const Pixels viaPython = xbmtest::readPbm(dir.write("python.pbm", decoded.out));
                EXPECT_EQ(viaPython, picture)
                    << what << ": " << xbmtest::describeDifference(viaPython, picture);
#endif
            }
            // The way back starts from the file the program wrote itself. With the check of the
            // middle file above, a mistake made in both directions cannot cancel itself out
            // unseen.
            const auto again = runXbm({"convert", middle, back});
            ASSERT_EQ(again.status, 0) << what << ": " << again.err;
            const Pixels have = xbmtest::readXbm(xbmtest::module(), back);
            EXPECT_EQ(have, picture) << what << ": " << xbmtest::describeDifference(have, picture);
        }
    }
}

TEST(Convert, XbmToXbmOfManyWideRows) {
    // More rows than the reading thread queues up ahead of the save.
    xbmtest::ScratchDir dir;
    // A width of 3001 is 375 whole bytes and one pixel more, so a row takes 376 bytes and its last
    // byte holds a single pixel. The 90 rows then make about 33 kB, and a row lost, doubled or
    // swapped shows up in the comparison.
    const Pixels picture = xbmtest::pattern(3001, 90, 8);
    const std::string in = dir.write("wide.xbm", xbmtest::xbmText(picture, "wide"));
    const std::string out = dir.path() + "/copy.xbm";
    const auto run = runXbm({"convert", in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pixels have = xbmtest::readXbm(xbmtest::module(), out);
    EXPECT_EQ(have, picture) << xbmtest::describeDifference(have, picture);
}

TEST(Convert, XbmToXbmTakesTheIdentifierFromTheNewName) {
    xbmtest::ScratchDir dir;
    const Pixels picture = xbmtest::pattern(11, 4, 3);
    const std::string in = dir.write("old.xbm", xbmtest::xbmText(picture, "old"));
    const std::string out = dir.path() + "/my pic.xbm";
    ASSERT_EQ(runXbm({"convert", in, out}).status, 0);
    const std::string text = readFile(out);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with these two lines. The identifier is the new file's name without its
    // extension, with the space turned into an underscore, and "old" is not carried over. The
    // space before each line end is part of the expected text.
    EXPECT_EQ(text.rfind("#define my_pic_width 11 \n#define my_pic_height 4 \n", 0), 0u) << text;
    EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), out), picture);
}

// A PNM file written by the test itself, with samples far from any sensible threshold.
std::string pnmFile(int kind, uint32_t maxval, const Pixels& p) {
    std::string out = "P";
    out += std::to_string(kind);
    // The comment line sits between the magic number and the size, so every file made here also
    // tests that comments in a header are skipped.
    out += "\n# made by the tests\n";
    out += std::to_string(p.width);
    out += ' ';
    out += std::to_string(p.height);
    out += '\n';
    // Kinds 1 and 4 are bitmaps, and their header has no maxval. A number there would be read as
    // the first of the pixels.
    if (kind != 1 && kind != 4) out += std::to_string(maxval) + "\n";
    // A sample takes two bytes, high byte first, as soon as maxval is above 255, whatever the
    // sample's own value. With maxval 1000 a sample of 900 is 0x0384 and goes out as 03 84, and
    // one of 100 as 00 64.
    const auto binary = [&](uint32_t v) {
        if (maxval > 255) out += static_cast<char>(v >> 8);
        out += static_cast<char>(v & 0xFF);
    };
    for (int32_t y = 0; y < p.height; ++y) {
        if (kind == 4) {
            // A row of P4 is rounded up to whole bytes: 9 pixels take (9 + 7) / 8 = 2. The
            // leftmost pixel is the highest bit, so the ninth lands in the top bit of the second
            // byte, and the unused bits stay 0.
            for (int32_t b = 0; b < (p.width + 7) / 8; ++b) {
                unsigned byte = 0;
                for (int32_t k = 0; k < 8 && b * 8 + k < p.width; ++k) {
                    if (p.at(b * 8 + k, y)) byte |= 0x80u >> k;
                }
                out += static_cast<char>(byte);
            }
            continue;
        }
        for (int32_t x = 0; x < p.width; ++x) {
            const bool black = p.at(x, y);
            // The division drops the remainder, so small ranges use their very ends: maxval 255
            // gives 25 and 230, maxval 7 gives 0 and 7, and maxval 1 gives 0 and 1. In each case
            // the two greys lie on opposite sides of the middle.
            const uint32_t dark = maxval / 10;
            const uint32_t light = maxval - maxval / 10;
            switch (kind) {
                case 1:
                    out += black ? "1" : "0";
                    break;
                case 2:
                    out += std::to_string(black ? dark : light) + " ";
                    break;
                case 3:
                    // The three channels differ on purpose, so that a reader has to combine them.
                    // With maxval 255 a black pixel is 25 51 0 and a white one 255 230 204, far
                    // enough apart for any usual weighting to give the same answer. The binary
                    // form below uses the same numbers.
                    out += black ? std::to_string(dark) + " " + std::to_string(maxval / 5) + " 0 "
                                 : std::to_string(maxval) + " " + std::to_string(light) + " " +
                                       std::to_string(maxval * 4 / 5) + " ";
                    break;
                case 5:
                    binary(black ? dark : light);
                    break;
                default:
                    // Reached for kind 6. The order of the three calls is the order red, green,
                    // blue in the file.
                    binary(black ? dark : maxval);
                    binary(black ? maxval / 5 : light);
                    // The largest maxval used, 65535, times 4 is 262140 and fits easily;
                    // multiplying before dividing keeps the precision, and 255 gives 204.
                    binary(black ? 0 : maxval * 4 / 5);
            }
        }
        // Only the text kinds end a row with a line break. In a binary file it would count as a
        // sample and shift everything behind it.
        if (kind <= 3) out += "\n";
    }
    return out;
}

TEST(Convert, EveryPnmVariantToXbm) {
    struct Case {
        int kind;
        uint32_t maxval;
    };
    // Beside the common 255 and 65535 there are ranges that need real scaling: 7 and 1 are smaller
    // than a byte, and 1000 needs two bytes without filling them. A reader that took the high byte
    // of a sample as its grey would fail on 1000.
    const Case cases[] = {{1, 1},   {4, 1},     {2, 255}, {2, 65535}, {2, 7},
                          {3, 255}, {3, 65535}, {5, 255}, {5, 65535}, {5, 1},
                          {6, 255}, {6, 65535}, {6, 1000}};
    for (const Case c : cases) {
        for (const Size size : {Size{1, 1}, Size{9, 4}, Size{17, 3}}) {
            xbmtest::ScratchDir dir;
            // The seed is built from the case, so different variants do not share a picture: P5
            // with 255 takes 755 and P6 with 1000 takes 1600.
            const Pixels picture = xbmtest::pattern(size.width, size.height,
                                                    static_cast<uint32_t>(c.kind * 100) + c.maxval);
            // The variants all go by the same file name, so the contents have to tell them apart.
            const std::string in = dir.write("in.pnm", pnmFile(c.kind, c.maxval, picture));
            const std::string out = dir.path() + "/out.xbm";
            const auto run = runXbm({"convert", in, out});
            ASSERT_EQ(run.status, 0) << "P" << c.kind << " maxval " << c.maxval << ": " << run.err;
            const Pixels have = xbmtest::readXbm(xbmtest::module(), out);
            EXPECT_EQ(have, picture)
                << "P" << c.kind << " maxval " << c.maxval << " " << size.width << " x "
                << size.height << ": " << xbmtest::describeDifference(have, picture);
        }
    }
}

TEST(Convert, EveryPnmOutputReadsBack) {
    // Options paired with the exact start of the file they must produce. The second row pins that
    // pnm means the bitmap form for these two-tone pictures, the same as pbm, and that the bitmap
    // headers have no maxval line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--to", "pbm"}, "P4\n13 6\n"},
        {{"--to", "pnm"}, "P4\n13 6\n"},
        {{"--to", "pbm", "--plain"}, "P1\n13 6\n"},
        {{"--to", "pgm"}, "P5\n13 6\n255\n"},
        {{"--to", "pgm", "--plain"}, "P2\n13 6\n255\n"},
        {{"--to", "ppm"}, "P6\n13 6\n255\n"},
        {{"--to", "ppm", "--plain"}, "P3\n13 6\n255\n"},
    };
    const Pixels picture = xbmtest::pattern(13, 6, 77);
    for (const auto& [options, header] : cases) {
        xbmtest::ScratchDir dir;
        const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
        // The extension names no format. On the way out --to has to decide, and on the way back
        // the contents of the file do.
        const std::string mid = dir.path() + "/mid.out";
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {in, mid});
        ASSERT_EQ(runXbm(args).status, 0) << joined(args);
        const std::string text = readFile(mid);
        EXPECT_EQ(text.substr(0, header.size()), header) << joined(options);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // The digit after the P is 1 to 3 for the text forms, whose lines should stay within
            // 70 characters. The binary forms are left out, since a line end found among their
            // samples means nothing.
            if (header[1] <= '3') {
                EXPECT_LE(line.size(), 70u) << joined(options) << ": " << line;
            }
        }
        const std::string back = dir.path() + "/back.xbm";
        ASSERT_EQ(runXbm({"convert", mid, back}).status, 0) << joined(options);
        EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), back), picture) << joined(options);
    }
}

TEST(Convert, ThresholdDecidesWhichGreysTurnBlack) {
    // One row holding each of the 256 greys once and in order, so a pixel's column is also its
    // grey value.
    std::string ramp8 = "P5\n256 1\n255\n";
    std::string ramp16 = "P5\n256 1\n65535\n";
    for (int v = 0; v < 256; ++v) {
        ramp8 += static_cast<char>(v);
        // Multiplying by 257 puts the same value in both bytes: 128 becomes 32896, which is
        // 0x8080, and 255 becomes 65535. The wide ramp therefore has the same greys as the narrow
        // one and must turn black at the same columns.
        const int wide = v * 257;
        ramp16 += static_cast<char>(wide >> 8);
        ramp16 += static_cast<char>(wide & 0xFF);
    }
    for (const std::string& ramp : {ramp8, ramp16}) {
        // The level -1 is not passed on; it marks the run without the option. The two ends matter:
        // 0 leaves nothing black, and 256 makes even full white black, which 255 does not.
        for (const int level : {-1, 0, 1, 100, 128, 255, 256}) {
            xbmtest::ScratchDir dir;
            const std::string in = dir.write("ramp.pgm", ramp);
            const std::string out = dir.path() + "/ramp.xbm";
            std::vector<std::string> args{"convert", in, out};
            if (level >= 0) args.insert(args.begin() + 1, {"--threshold", std::to_string(level)});
            ASSERT_EQ(runXbm(args).status, 0) << joined(args);
            const Pixels have = xbmtest::readXbm(xbmtest::module(), out);
            const int want = level < 0 ? 128 : level;  // half grey unless told
            EXPECT_EQ(have.count(), static_cast<size_t>(want)) << joined(args);
            for (int x = 0; x < 256; ++x) {
                // A grey is black when it lies strictly below the level. At 100 the columns 0 to
                // 99 are black and column 100 is white, which makes the count of 100 checked
                // above.
                ASSERT_EQ(have.at(x, 0), x < want) << joined(args) << ": grey " << x;
            }
        }
    }
}

// Every colour type and depth, interlaced or not, with and without tRNS, at two thresholds;
// the set is converted as one batch.
TEST(Convert, EveryPngKindToXbm) {
    XBM_NOT_ON_WINDOWS("the PNG files are made and read with the build machine's Python");
    for (const int level : {128, 60}) {
        xbmtest::ScratchDir dir;
        std::filesystem::create_directories(dir.path() + "/png");
        std::filesystem::create_directories(dir.path() + "/want");
        // The tool writes the PNG files and, for the given threshold, the pictures expected of
        // them, so it has to run again for each level.
        const auto made =
            xbmtest::runProgram({XBM_PYTHON, XBM_PNGTOOL, "make-set", dir.path() + "/png",
                                 dir.path() + "/want", std::to_string(level)});
        ASSERT_EQ(made.status, 0) << made.err;
        const auto run = runXbm({"convert", "--threshold", std::to_string(level), "--to", "xbm",
                                 "--out-dir", dir.path() + "/out", "-r", dir.path() + "/png"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The count pins the size of the set: a PNG that was quietly left out would change it,
        // even though nothing failed.
        EXPECT_EQ(run.out, "60 converted, 0 failed, 0 skipped\n") << run.err;
        for (const std::string& name : xbmtest::listTree(dir.path() + "/want")) {
            // Cuts the four characters of ".pbm" to get the name shared by the PNG, the expected
            // picture and the XBM output. The list of expected pictures drives the loop, so an
            // output that is missing is noticed.
            const std::string stem = name.substr(0, name.size() - 4);
            const Pixels expected = xbmtest::readPbm(dir.path() + "/want/" + name);
            const Pixels have =
                xbmtest::readXbm(xbmtest::module(), dir.path() + "/out/" + stem + ".xbm");
            EXPECT_EQ(have, expected) << stem << " at threshold " << level << ": "
                                      << xbmtest::describeDifference(have, expected);
        }
    }
}

TEST(Convert, ScaleEnlargesEveryPixel) {
    xbmtest::ScratchDir dir;
    // A small chequerboard, in which neighbours always differ, so that a block one pixel too wide
    // or out of place is seen at once.
    const Pixels picture{3, 2, {1, 0, 1, 0, 1, 0}};
    const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    for (const char* format : {"pbm", "xbm"}) {
        const std::string out = dir.path() + "/big." + format;
        ASSERT_EQ(runXbm({"convert", "--scale", "3", in, out}).status, 0) << format;
        const Pixels have = std::string(format) == "xbm" ? xbmtest::readXbm(xbmtest::module(), out)
                                                         : xbmtest::readPbm(out);
        // The size is settled before any pixel is looked at. At a width of 9 the third block
        // covers columns 6 to 8 and so crosses from the first byte of a row into the second.
        ASSERT_EQ(have.width, 9) << format;
        ASSERT_EQ(have.height, 6) << format;
        // Whole-number division leads from an enlarged pixel back to its source: 5, 4 comes from 5
        // / 3 = 1 and 4 / 3 = 1, the black centre of the lower row.
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 9; ++x)
                EXPECT_EQ(have.at(x, y), picture.at(x / 3, y / 3))
                    << format << " at " << x << ", " << y;
        }
    }
}

// --- against netpbm, run as a black box ----------------------------------------------------

const char* const kXbmToPbm = "/usr/bin/xbmtopbm";
const char* const kPbmToXbm = "/usr/bin/pbmtoxbm";

// Runs xbmtopbm on the file and reads the PBM it prints. The output is stored as peer.pbm in the
// caller's folder, and another call writes the same name again, so callers work with the pixels
// returned and not with the file. The check is an EXPECT because a fatal assertion cannot be used
// in a function that returns a value.
Pixels peerPixels(const xbmtest::ScratchDir& dir, const std::string& xbm) {
    const auto peer = xbmtest::runProgram({kXbmToPbm, xbm});
    EXPECT_EQ(peer.status, 0) << "xbmtopbm " << xbm << ": " << peer.err;
    return xbmtest::readPbm(dir.write("peer.pbm", peer.out));
}

TEST(NetpbmAgreement, EveryXbitmapsFileConvertsToThePixelsOfXbmtopbm) {
    XBM_NOT_ON_WINDOWS("netpbm is a program of the build machine");
    const std::string bitmaps = "/usr/include/X11/bitmaps";
    // These are packages of the machine and not part of the project, so their absence skips the
    // test and does not fail it.
    if (!std::filesystem::is_directory(bitmaps) || !std::filesystem::exists(kXbmToPbm)) {
        GTEST_SKIP() << "needs xbitmaps and netpbm (scripts/install-deps.sh)";
    }
    xbmtest::ScratchDir dir;
    const auto run =
        runXbm({"convert", "--to", "pbm", "--out-dir", dir.path() + "/out", "-r", bitmaps});
    EXPECT_EQ(run.status, 0) << run.err;
    size_t compared = 0;
    for (const std::string& name : xbmtest::listTree(bitmaps)) {
        // The listing marks a folder with a slash at its end; there is nothing to compare for one.
        if (name.back() == '/') continue;
        // The output is named after the input without its extension. Bitmaps often have none, and
        // then the whole name is kept, so "star" is looked for as star.pbm.
        const std::string stem =
            name.substr(0, name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
        const Pixels have = xbmtest::readPbm(dir.path() + "/out/" + stem + ".pbm");
        const Pixels want = peerPixels(dir, bitmaps + "/" + name);
        EXPECT_EQ(have, want) << name << ": " << xbmtest::describeDifference(have, want);
        ++compared;
    }
    // Without this an empty folder would pass, as the loop would have compared nothing.
    EXPECT_GT(compared, 10u);
}

TEST(NetpbmAgreement, WhatPbmtoxbmWritesConvertsToThePixelsOfXbmtopbm) {
    XBM_NOT_ON_WINDOWS("netpbm is a program of the build machine");
    if (!std::filesystem::exists(kXbmToPbm) || !std::filesystem::exists(kPbmToXbm)) {
        GTEST_SKIP() << "needs netpbm (scripts/install-deps.sh)";
    }
    for (const Size size : kSizes) {
        for (const char* flavour : {"-x11", "-x10"}) {  // 8-bit and 16-bit elements
            xbmtest::ScratchDir dir;
            const Pixels picture =
                xbmtest::pattern(size.width, size.height, static_cast<uint32_t>(size.width * 3));
            const std::string pbm = dir.write("in.pbm", xbmtest::pbmBytes(picture));
            // The peer writes the XBM this time, so the program meets text that its own writer did
            // not lay out.
            const auto peer = xbmtest::runProgram({kPbmToXbm, flavour, pbm});
            ASSERT_EQ(peer.status, 0) << peer.err;
            const std::string xbm = dir.write("peer.xbm", peer.out);
            const std::string out = dir.path() + "/ours.pbm";
            const auto run = runXbm({"convert", xbm, out});
            ASSERT_EQ(run.status, 0)
                << flavour << " " << size.width << " x " << size.height << ": " << run.err;
            const Pixels have = xbmtest::readPbm(out);
            // Two comparisons with different aims: the first asks whether both programs read the
            // peer's file alike, the second whether that reading is the picture we started from.
            EXPECT_EQ(have, peerPixels(dir, xbm))
                << flavour << " " << size.width << " x " << size.height;
            EXPECT_EQ(have, picture) << flavour << " " << size.width << " x " << size.height << ": "
                                     << xbmtest::describeDifference(have, picture);
        }
    }
}

// --- failures ------------------------------------------------------------------------------

TEST(Convert, AFailedConversionLeavesTheTargetAndNoScratchFiles) {
    const std::string goodXbm = xbmtest::xbmText(xbmtest::pattern(40, 30, 5), "in");
    // Half of the text cuts the file off with its end missing, so the failure comes from the text
    // running out and not from a bad header.
    const std::string truncatedXbm = goodXbm.substr(0, goodXbm.size() / 2);
    const std::string hugeXbm =
        "#define h_width 2147483647\n#define h_height 2147483647\nstatic char h_bits[] = {\n0x00 "
        "};\n";
    struct Case {
        const char* what;
        std::string input;
        const char* target;
        const char* reason;  // a piece of the words on standard error
    };
    // The shortfalls are plain: a 16 x 16 PBM needs 32 bytes and has 3, the 3 x 3 PGM needs 9
    // samples and has 4, and the sample 8 exceeds the maxval 7. The PNG text is built with its
    // length, 8 bytes of signature, 4 of chunk length and 4 of chunk name making 16, since it
    // would otherwise stop at the first zero byte.
    const Case cases[] = {
        {"truncated XBM to PNG", truncatedXbm, "out.png", "FLT_ERR_TEXT"},
        {"truncated XBM to PBM", truncatedXbm, "out.pbm", "FLT_ERR_TEXT"},
        {"truncated XBM to XBM", truncatedXbm, "out.xbm", "FLT_ERR_TEXT"},
        {"truncated PBM to XBM", "P4\n16 16\n\x01\x02\x03", "out.xbm", "ends early"},
        {"truncated plain PGM to PNG", "P2\n3 3\n255\n0 0 0\n0", "out.png", "ends early"},
        {"PGM sample above maxval", "P2\n2 1\n7\n3 8\n", "out.xbm", "above the maxval"},
        {"PNG cut short", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "out.xbm", "PNG"},
        {"not an image", "hello, world\n", "out.png", "not an image file"},
        // A header may claim any size; rows too wide to hold are refused before any is read.
        {"XBM claiming 2147483647 columns to PNG", hugeXbm, "out.png", "wider than xbm converts"},
        {"XBM claiming 2147483647 columns to XBM", hugeXbm, "out.xbm", "wider than xbm converts"},
        {"PNM claiming 2147483647 columns", "P4\n2147483647 1\n", "out.xbm",
         "wider than xbm converts"},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        const std::string in = dir.write("in.dat", c.input);
        const std::string previous = "the previous file, which must survive\n";
        // The target exists before the run. A program that opened it for writing at once would
        // have emptied it by the time the input proves bad.
        const std::string target = dir.write(c.target, previous);
        // Taken once both files are in place, so that the listing after the run must match it name
        // for name.
        const std::vector<std::string> before = xbmtest::listTree(dir.path());
        const auto run = runXbm({"convert", in, target});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": have " << run.err;
        EXPECT_EQ(readFile(target), previous) << c.what;
        // Together with the line above, this pins the promise that a failed run leaves the folder
        // as it was: the old contents stay, and no half-written file lies beside them.
        EXPECT_EQ(xbmtest::listTree(dir.path()), before) << c.what << ": scratch files left behind";
    }
}

// A file of each format read as pixels, cut short: the reader's words, exit 1, no crash and
// nothing left behind; and a format this build does not read is named as such.
TEST(Convert, ACutShortFileOfEachFormatFailsInWords) {
    struct Case {
        const char* seed;    // under fuzz/corpus
        const char* reason;  // a piece of the words on standard error
        // Whether this build reads the format. It decides both what the input looks like and which
        // words are expected.
        bool built;
    };
    const char* const absent = "which this build of xbm does not read";
    const Case cases[] = {
        {"bmp/bmp_24", "BMP", true},
        {"bmp/bmp_own_rle8", "BMP", true},
        {"pam/pam_rgb", "PAM", true},
        {"jpeg/jpeg_colour", XBM_READ_JPEG ? "JPEG" : absent, XBM_READ_JPEG != 0},
        {"jpeg/jpeg_progressive", XBM_READ_JPEG ? "JPEG" : absent, XBM_READ_JPEG != 0},
        {"gif/gif_plain", XBM_READ_GIF ? "GIF" : absent, XBM_READ_GIF != 0},
        {"gif/gif_interlaced", XBM_READ_GIF ? "GIF" : absent, XBM_READ_GIF != 0},
        {"tiff/tiff_lzw", XBM_READ_TIFF ? "TIFF" : absent, XBM_READ_TIFF != 0},
        {"tiff/tiff_g4", XBM_READ_TIFF ? "TIFF" : absent, XBM_READ_TIFF != 0},
        {"webp/webp_lossy", XBM_READ_WEBP ? "WebP" : absent, XBM_READ_WEBP != 0},
        {"webp/webp_lossless_alpha", XBM_READ_WEBP ? "WebP" : absent, XBM_READ_WEBP != 0},
    };
    for (const Case& c : cases) {
        const std::string whole = readFile(std::string(XBM_SOURCE_DIR "/fuzz/corpus/") + c.seed);
        // A seed that is empty or cut down would fail for the wrong reason. Above 64 bytes, the
        // half used below still has more than 31 bytes and so room for the mark that names the
        // format.
        ASSERT_GT(whole.size(), 64u) << c.seed;
        for (const char* target : {"out.xbm", "out.pbm"}) {
            xbmtest::ScratchDir dir;
            // Where the format is read, half of the file is given, so that the reader runs out of
            // data. Where it is not, the whole file is given, and the refusal can be about nothing
            // but the format.
            const std::string in =
                dir.write("in.dat", whole.substr(0, c.built ? whole.size() / 2 : whole.size()));
            const auto run = runXbm({"convert", in, dir.path() + "/" + target});
            EXPECT_EQ(run.status, 1) << c.seed << " to " << target;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.seed << ": have " << run.err;
            // No target was there beforehand, so the input must be the one file left: neither a
            // partial output nor a scratch file may appear.
            EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"in.dat"}) << c.seed;
        }
    }
}

TEST(Info, EveryFormatByItsHeader) {
    struct Case {
        const char* seed;
        const char* text;
        const char* json;  // the fields after the name
        bool built;
    };
    // The bits per pixel count all channels together: 16-bit grey with alpha is 2 x 16 = 32, and
    // an 8-bit palette index is 8 whatever its colours are. GIF and TIFF add a count of frames or
    // pages, in the singular for one. Rows for formats left out of the build are skipped below.
    const Case cases[] = {
        {"bmp/bmp_own_rle4", "BMP, 23 x 17, indexed, 4 bits per pixel",
         R"("result":"ok","format":"BMP","width":23,"height":17,"colourType":"indexed","bitsPerPixel":4)",
         true},
        {"bmp/bmp_32_alpha_v5", "BMP, 23 x 17, rgba, 32 bits per pixel",
         R"("result":"ok","format":"BMP","width":23,"height":17,"colourType":"rgba","bitsPerPixel":32)",
         true},
        {"pam/pam_grey16_alpha", "PAM, 23 x 17, grey+alpha, 32 bits per pixel",
         R"("result":"ok","format":"PAM","width":23,"height":17,"colourType":"grey+alpha","bitsPerPixel":32)",
         true},
        {"jpeg/jpeg_grey", "JPEG, 23 x 17, grey, 8 bits per pixel",
         R"("result":"ok","format":"JPEG","width":23,"height":17,"colourType":"grey","bitsPerPixel":8)",
         XBM_READ_JPEG != 0},
        {"jpeg/jpeg_cmyk", "JPEG, 23 x 17, ycck, 32 bits per pixel",
         R"("result":"ok","format":"JPEG","width":23,"height":17,"colourType":"ycck","bitsPerPixel":32)",
         XBM_READ_JPEG != 0},
        {"gif/gif_transparent", "GIF, 23 x 17, indexed+alpha, 8 bits per pixel, 1 frame",
         R"("result":"ok","format":"GIF","width":23,"height":17,"colourType":"indexed+alpha","bitsPerPixel":8,"frames":1)",
         XBM_READ_GIF != 0},
        {"tiff/tiff_g4", "TIFF, 23 x 17, bilevel, 1 bit per pixel, 1 page",
         R"("result":"ok","format":"TIFF","width":23,"height":17,"colourType":"bilevel","bitsPerPixel":1,"pages":1)",
         XBM_READ_TIFF != 0},
        {"tiff/tiff_palette", "TIFF, 23 x 17, indexed, 8 bits per pixel, 1 page",
         R"("result":"ok","format":"TIFF","width":23,"height":17,"colourType":"indexed","bitsPerPixel":8,"pages":1)",
         XBM_READ_TIFF != 0},
        {"webp/webp_lossless_alpha", "WebP, 23 x 17, rgba, 32 bits per pixel",
         R"("result":"ok","format":"WebP","width":23,"height":17,"colourType":"rgba","bitsPerPixel":32)",
         XBM_READ_WEBP != 0},
    };
    xbmtest::ScratchDir dir;
    // PNM and PNG too, the PNG as xbm writes it.
    const std::string pgm =
        dir.write("grey.pgm", std::string("P5\n3 2\n255\n\x10\x20\x30\x40\x50\xff", 17));
    // Written by the program a few lines on, so the PNG described is one of its own.
    const std::string png = dir.path() + "/grey.png";
    ASSERT_EQ(runXbm({"convert", pgm, png}).status, 0);
    // The PGM is described as it is, with 8 bits, while the PNG made from it has 1: the conversion
    // has already turned the greys into black and white. Five of the samples, 0x10 to 0x50, lie
    // below the usual level of 128, and 0xff lies above it.
    EXPECT_EQ(runXbm({"info", pgm, png}).out, pgm + ": PGM, 3 x 2, grey, 8 bits per pixel\n" + png +
                                                  ": PNG, 3 x 2, grey, 1 bit per pixel\n");
    for (const Case& c : cases) {
        if (!c.built) continue;
        const std::string file = std::string(XBM_SOURCE_DIR "/fuzz/corpus/") + c.seed;
        const auto text = runXbm({"info", file});
        EXPECT_EQ(text.status, 0) << c.seed << ": " << text.err;
        EXPECT_EQ(text.out, file + ": " + c.text + "\n");
        const auto json = runXbm({"info", "--json", file});
        EXPECT_EQ(json.status, 0) << c.seed << ": " << json.err;
        // The line is compared as a whole, so the order of the fields is fixed too, and the path
        // is escaped the way the program does it.
        EXPECT_EQ(json.out, "{\"name\":" + xbmcli::jsonString(file) + "," + c.json + "}\n");
    }
    // A broken file of a known format: its words, exit 1, the other files still described.
    const std::string bmp = std::string(XBM_SOURCE_DIR "/fuzz/corpus/bmp/bmp_own_1");
    // Thirty bytes keep the mark of a BMP file but end inside its header, so the format is
    // recognised and its description is not.
    const std::string cut = dir.write("cut.bmp", readFile(bmp).substr(0, 30));
    // The broken file comes first, so the second line shows that the run went on after the
    // failure.
    const auto mixed = runXbm({"info", cut, bmp});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, cut + ": the BMP file ends in its header\n" + bmp +
                             ": BMP, 23 x 17, indexed, 1 bit per pixel\n");
    // A failure to read a BMP has a message but neither code nor codeName, unlike the XBM failures
    // above, which carry both.
    const auto mixedJson = runXbm({"info", "--json", cut});
    EXPECT_EQ(mixedJson.out, "{\"name\":" + xbmcli::jsonString(cut) +
                                 ",\"result\":\"error\",\"format\":\"BMP\",\"message\":\"the BMP "
                                 "file ends in its header\"}\n");
}

TEST(Convert, AConversionReplacesAnExistingFile) {
    xbmtest::ScratchDir dir;
    const Pixels picture = xbmtest::pattern(12, 7, 4);
    const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    // Both readable outputs and the PNG are checked through the same last step, a conversion to
    // PBM whose bytes are known.
    for (const char* name : {"out.pbm", "out.xbm", "out.png"}) {
        const std::string target = dir.write(
            name, "the previous file, longer than what replaces it" + std::string(400, '.'));
        // The old file is far longer than the new PBM, which is a short header and 14 bytes of
        // pixels. Writing over it without cutting it off would leave a tail of dots.
        const auto run = runXbm({"convert", in, target});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const std::string back = dir.path() + "/back.pbm";
        ASSERT_EQ(runXbm({"convert", target, back}).status, 0) << name;
        EXPECT_EQ(readFile(back), xbmtest::pbmBytes(picture)) << name;
        // The listing is in order of name, and each of the three targets sorts behind the other
        // two files.
        EXPECT_EQ(xbmtest::listTree(dir.path()),
                  (std::vector<std::string>{"back.pbm", "in.xbm", name}))
            << name;
        // Both files are removed so that the next round again finds exactly three names.
        std::filesystem::remove(xbmtest::fsPath(back));
        std::filesystem::remove(xbmtest::fsPath(target));
    }
}

TEST(Convert, MissingInputOrTargetFolderFails) {
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("in.xbm", xbmtest::xbmText(xbmtest::pattern(4, 4, 1), "in"));
    const auto missing = runXbm({"convert", dir.path() + "/absent.xbm", dir.path() + "/out.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
    // The paths are appended to the scratch folder, so the missing folders are looked for inside
    // it and not at the root of the disk.
    for (const char* target : {"/no/such/folder/out.png", "/no/such/folder/out.xbm"}) {
        const auto run = runXbm({"convert", in, dir.path() + target});
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_NE(run.err.find("cannot create a file"), std::string::npos)
            << target << ": " << run.err;
    }
    // Neither kind of failure may leave a trace: no output, no scratch file, and no folder made on
    // the way to the target.
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"in.xbm"});
}

TEST(Convert, AReplacedFileKeepsItsPermissions) {
    XBM_NOT_ON_WINDOWS("the file system under Wine has no POSIX modes");
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("in.xbm", xbmtest::xbmText(xbmtest::pattern(4, 4, 1), "in"));
    for (const char* name : {"out.png", "out.xbm"}) {
        const std::string target = dir.write(name, "old");
        // A mode that would hardly come about by itself: under the common umask of 022 a new file
        // gets 0644, and a private scratch file usually has 0600. Seeing 0640 afterwards means it
        // was taken from the old file.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(runXbm({"convert", in, target}).status, 0) << name;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // The mask leaves the nine permission bits; st_mode also holds the type of the file.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
        // Had the run left the file alone, its mode would be right as well, so the contents have
        // to have changed.
        EXPECT_NE(readFile(target), "old") << name;
    }
}

// --- view ----------------------------------------------------------------------------------

TEST(View, HalfBlocksTwoRowsToACell) {
    // The default cells depend on the locale, so it is fixed here and does not depend on who runs
    // the tests. The object has a name so that it lasts to the end of the test.
    const xbmtest::ScopedEnvironment utf8{{"LC_ALL", "C.UTF-8"}};
    xbmtest::ScratchDir dir;
    // Five rows make an odd number on purpose: the last has no partner and is drawn with upper
    // half blocks. The first two rows give the first line: column 0 is black in both and becomes a
    // full block, column 1 in the lower one alone and becomes a lower half.
    const Pixels picture{6, 5, {1, 0, 0, 0, 0, 1,  //
                                1, 1, 0, 0, 1, 1,  //
                                0, 0, 1, 1, 0, 0,  //
                                0, 0, 1, 1, 0, 0,  //
                                1, 1, 1, 1, 1, 1}};
    const std::string xbm = dir.write("tiny.xbm", xbmtest::xbmText(picture, "tiny"));
    const std::string pbm = dir.write("tiny.pbm", xbmtest::pbmBytes(picture));
    struct Case {
        std::vector<std::string> args;
        std::string picture;
    };
    // A braille cell covers two columns and four rows, so 6 x 5 pixels take three cells in two
    // lines, the second line holding just the top row of dots. The first cell, for example, has
    // its upper left dot and both dots of the second row.
    const Case cases[] = {
        {{"view", "--cells", "half", xbm}, "█▄  ▄█\n  ██  \n▀▀▀▀▀▀\n"},
        {{"view", "--cells", "half", "--width", "6", pbm}, "█▄  ▄█\n  ██  \n▀▀▀▀▀▀\n"},
        // Halved: a cell half holding a thin pixel of the ink (black, whose pixels are more
        // often thin) is black, any other when at least half of its four pixels are.
        {{"view", "--cells", "half", "--width", "3", xbm}, "▀▄▀\n▀▀▀\n"},
        {{"view", "--cells", "half", "--width", "1", xbm}, "▀\n"},
        // Braille, the default in a UTF-8 locale: the same six pixels across, in three cells.
        {{"view", xbm}, "⠓⣤⠚\n⠉⠉⠉\n"},
    };
    for (const Case& c : cases) {
        const auto run = runXbm(c.args);
        EXPECT_EQ(run.status, 0) << joined(c.args) << ": " << run.err;
        EXPECT_EQ(run.out, c.picture) << joined(c.args);
    }
    const auto bad = runXbm({"view", dir.write("bad.xbm", "#define x_width 8\n")});
    EXPECT_EQ(bad.status, 1);
    // Nothing may be drawn before the picture is known to be readable, so a failure leaves
    // standard output empty.
    EXPECT_EQ(bad.out, "");
    // The width alone is out of reach here, with just 5 rows. The limit is the one that convert
    // applies, in the same words.
    const auto huge = runXbm({"view", dir.write("huge.xbm",
                                                "#define h_width 2147483647\n#define h_height 5\n"
                                                "static char h_bits[] = {\n0x00 };\n")});
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("wider than xbm converts"), std::string::npos) << huge.err;
}

// --- the example program and the installed layout ------------------------------------------

TEST(Example, ProbesLoadsSavesAndStreams) {
    xbmtest::ScratchDir dir;
    const Pixels picture = xbmtest::pattern(10, 6, 9);
    const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    const std::string out = dir.path() + "/framed.xbm";
    const auto run = xbmtest::runProgram({XBM_EXAMPLE, in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pixels framed = xbmtest::readXbm(xbmtest::module(), out);
    // The frame is drawn inside the picture, so the size stays 10 x 6. It is checked first because
    // the loops look up pixels by these numbers.
    ASSERT_EQ(framed.width, 10);
    ASSERT_EQ(framed.height, 6);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            // The outermost pixels are black whatever was there before, and the rest must be
            // untouched. Allowing for both in one condition checks the frame and the inside in the
            // same pass.
            const bool edge = x == 0 || y == 0 || x == 9 || y == 5;
            EXPECT_EQ(framed.at(x, y), edge || picture.at(x, y)) << x << ", " << y;
        }
    }
    // The count is taken from the file the example saved, so its report has to agree with what is
    // really on disk. The 24 bytes are 6 rows of 4.
    EXPECT_EQ(run.out, "probe: 10 x 6, 1 bit per pixel, 24 bytes\nsaved: " + out + ", 6 rows, " +
                           std::to_string(framed.count()) + " black pixels\n");
}

TEST(Install, PutsEverythingWhereTheProgramFindsIt) {
    XBM_NOT_ON_WINDOWS("it runs the build machine's cmake and looks for the POSIX layout");
    // The files go into a scratch folder by way of --prefix, so the test changes nothing on the
    // machine itself.
    xbmtest::ScratchDir prefix;
    const auto install =
        xbmtest::runProgram({XBM_CMAKE, "--install", XBM_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::vector<std::string> files = xbmtest::listTree(prefix.path());
    // These places are the same on every system the test runs on. The two shared libraries are
    // looked up by name further down, wherever they lie.
    for (const std::string want : {"bin/xbm", "lib/xbmfilter/libxbmfilter.so",
                                   "include/xbmfilter/filter.h", "include/xbmfilter/filterhost.h",
                                   "include/xbmfilter/quarnel.h", "share/man/man1/xbm.1"}) {
        EXPECT_NE(std::find(files.begin(), files.end(), want), files.end())
            << want << " not installed";
    }
    // Each library is its versioned file with two links beside it (the tree lists links by
    // what they point at): the name programs link with and the SONAME they load.
    for (const std::string library : {"libquarnel.so", "libxbmfilterhost.so"}) {
        // Compares what follows the last slash with the library name and ".1.", three characters
        // more than the name. A file called libquarnel.so.1.2 would match, while libquarnel.so.1
        // is too short and does not. The comparison stops at the end of a short name, so it needs
        // no length check.
        const auto real = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
            const size_t slash = f.rfind('/');
            return slash != std::string::npos &&
                   f.compare(slash + 1, library.size() + 3, library + ".1.") == 0;
        });
        ASSERT_NE(real, files.end()) << library << " not installed";
        // The folder is taken from where the real file was found, which keeps the name of the
        // library folder out of the test. The links must lie in that same folder.
        const std::filesystem::path folder =
            std::filesystem::path(prefix.path()) / real->substr(0, real->rfind('/'));
        for (const std::string& link : {library, library + ".1"}) {
            // The first check looks at the link itself and the second follows it, so a link whose
            // target is missing passes the one and fails the other.
            EXPECT_TRUE(std::filesystem::is_symlink(folder / link)) << link << " not installed";
            EXPECT_TRUE(std::filesystem::exists(folder / link)) << link << " points nowhere";
        }
    }
    // The page of this build: doc/xbm.1 where it reads every format (ManPage's test).
    EXPECT_EQ(readFile(prefix.path() + "/share/man/man1/xbm.1"), xbmcli::manPage());
    // The installed program, away from the build folder, finds the module and the kernel.
    const auto run = xbmtest::runProgram(
        {prefix.path() + "/bin/xbm", "info", XBM_SOURCE_DIR "/samples/smiley.xbm"});
    // The program has to start and read a file from its new place, so a library or module that it
    // could find only in the build folder would show up here.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, XBM_SOURCE_DIR
              "/samples/smiley.xbm: XBM, 48 x 48, bilevel, 1 bit per pixel, 384 bytes\n");
}

}  // namespace
