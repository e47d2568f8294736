// Many files at once: the same outputs, reasons, summary and exit status whatever the number
// of tasks, outputs identical to converting one file at a time, and the progress line.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_support.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;

std::string numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// A folder of good, bad and unrelated files; returns the names that convert, c.png aside.
std::vector<std::string> mixedFolder(const xbmtest::ScratchDir& dir) {
    fs::create_directories(dir.path() + "/in/sub/deeper");
    const std::string good = xbmtest::xbmText(xbmtest::pattern(19, 7, 3), "a");
    dir.write("in/a.xbm", good);
    dir.write("in/b.xbm", xbmtest::xbmText(xbmtest::pattern(1, 9, 4), "b"));
    dir.write("in/d.pbm", xbmtest::pbmBytes(xbmtest::pattern(12, 5, 6)));
    dir.write("in/sub/e.xbm", xbmtest::xbmText(xbmtest::pattern(30, 2, 7), "e"));
    dir.write("in/sub/deeper/f.pgm", std::string("P5\n2 2\n255\n\x00\xff\xff\x00", 15));
    dir.write("in/bad.xbm", good.substr(0, good.size() - 30));
    dir.write("in/cut.png", "\x89PNG\r\n\x1a\n");
    dir.write("in/notes.txt", "not a picture\n");
    dir.write("in/blob.bin", std::string("\x00\x01\x02\xfe\xff", 5));
    return {"a", "b", "d", "sub/e", "sub/deeper/f"};
}

// A colour PNG beside them, made by Python, and the pixels it must give at half grey.
void addColourPng(const xbmtest::ScratchDir& dir) {
    const auto made = xbmtest::runProgram({XBM_PYTHON, XBM_PNGTOOL, "make", dir.path() + "/in/c.png",
                                           dir.path() + "/c-expected.pbm", "6", "8", "9", "4", "128"});
    EXPECT_EQ(made.status, 0) << made.err;
}

Pixels pixelsOf(const xbmtest::ScratchDir& dir, const std::string& path, const std::string& format) {
    if (format == "xbm") return xbmtest::readXbm(xbmtest::module(), path);
    if (format == "pbm") return xbmtest::readPbm(path);
    const auto decoded = xbmtest::runProgram({XBM_PYTHON, XBM_PNGTOOL, "read", path});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return xbmtest::readPbm(dir.write("decoded.pbm", decoded.out));
}

TEST(Batch, SameResultsWithOneTaskAndWithEight) {
    for (const char* format : {"png", "xbm", "pbm"}) {
        xbmtest::ScratchDir dir;
        std::vector<std::string> good = mixedFolder(dir);
        addColourPng(dir);
        good.push_back("c");
        const auto one = runXbm({"convert", "--to", format, "--out-dir", "one", "-r", "-j", "1", "in"}, dir.path());
        const auto eight = runXbm({"convert", "--to", format, "--out-dir", "eight", "-r", "-j8", "in"}, dir.path());

        EXPECT_EQ(one.status, 1) << format;
        EXPECT_EQ(one.out, "6 converted, 2 failed, 2 skipped\n") << format << ": " << one.err;
        const std::string reasons =
            "xbm: in/bad.xbm: line 5: the values end after 5 of 7 rows, and 2 of the 3 values of "
            "row 6 (FLT_ERR_TEXT: the text ended early, holds a byte outside printable ASCII or a "
            "line too long)\n"
            "xbm: in/blob.bin: skipped: not an image file xbm reads (XBM, PBM/PGM/PPM or PNG)\n"
            "xbm: in/cut.png: not a PNG file xbm reads: ";
        EXPECT_EQ(one.err.substr(0, reasons.size()), reasons) << format << ": have\n" << one.err;
        EXPECT_NE(one.err.find("xbm: in/notes.txt: skipped: not an image file"), std::string::npos) << one.err;
        EXPECT_EQ(one.err.find('\r'), std::string::npos) << "progress drawn on a file";
        EXPECT_EQ(eight.status, one.status) << format;
        EXPECT_EQ(eight.out, one.out) << format;
        EXPECT_EQ(eight.err, one.err) << format;

        const auto oneTree = xbmtest::readTree(dir.path() + "/one");
        EXPECT_EQ(xbmtest::readTree(dir.path() + "/eight"), oneTree) << format;
        std::vector<std::string> names;
        for (const auto& [name, content] : oneTree) names.push_back(name);
        std::vector<std::string> want;
        for (const std::string& g : good) want.push_back(g + "." + format);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want) << format;

        // One file at a time, into a folder of the same names.
        for (const std::string& g : good) {
            const fs::path out = fs::path(dir.path()) / "single" / (g + "." + format);
            fs::create_directories(out.parent_path());
            const std::string in = (fs::path(dir.path()) / "in" / g).string();
            std::string source;
            for (const char* ext : {".xbm", ".png", ".pbm", ".pgm"}) {
                if (fs::exists(in + ext)) source = in + ext;
            }
            ASSERT_EQ(runXbm({"convert", source, out.string()}).status, 0) << source;
            EXPECT_EQ(readFile(out.string()), readFile(dir.path() + "/one/" + g + "." + format))
                << g << "." << format << " differs from a single conversion";
        }
        // And the pixels are right: the colour PNG reduced at half grey.
        const Pixels expected = xbmtest::readPbm(dir.path() + "/c-expected.pbm");
        const Pixels have = pixelsOf(dir, dir.path() + "/one/c." + format, format);
        EXPECT_EQ(have, expected) << format << ": " << xbmtest::describeDifference(have, expected);
    }
}

TEST(Batch, FoldersWithoutRecursionMissingFilesAndClashingOutputs) {
    xbmtest::ScratchDir dir;
    mixedFolder(dir);
    dir.write("a.pbm", xbmtest::pbmBytes(xbmtest::pattern(3, 3, 1)));
    const auto run = runXbm({"convert", "--to", "png", "--out-dir", "out", "in", "in/a.xbm", "missing.xbm", "a.pbm"},
                            dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "1 converted, 3 failed, 0 skipped\n");
    EXPECT_EQ(run.err,
              "xbm: in: a folder (give -r to convert the files in it)\n"
              "xbm: missing.xbm: cannot open it: No such file or directory\n"
              "xbm: a.pbm: would write the same file as in/a.xbm\n");
    EXPECT_EQ(xbmtest::listTree(dir.path() + "/out"), std::vector<std::string>{"a.png"});
}

TEST(Batch, AllGoodGivesExitZero) {
    xbmtest::ScratchDir dir;
    dir.write("x.xbm", xbmtest::xbmText(xbmtest::pattern(5, 5, 5), "x"));
    const auto run = runXbm({"convert", "--to", "pbm", "--out-dir", "out/nested", "x.xbm"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 converted, 0 failed, 0 skipped\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir.path() + "/out/nested/x.pbm"), xbmtest::pbmBytes(xbmtest::pattern(5, 5, 5)));
}

TEST(Batch, TwoThousandSmallFiles) {
    xbmtest::ScratchDir dir;
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        const Pixels picture = xbmtest::pattern(1 + i % 37, 1 + i % 23, static_cast<uint32_t>(i));
        const std::string name = numbered("f", i);
        const std::string folder = numbered("in/", i % 10);
        fs::create_directories(dir.path() + "/" + folder);
        dir.write(folder + "/" + name + ".xbm", xbmtest::xbmText(picture, name));
    }
    const auto run = runXbm({"convert", "--to", "pbm", "--out-dir", "out", "-r", "-q", "in"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2000 converted, 0 failed, 0 skipped\n");
    EXPECT_EQ(run.err, "");
    int checked = 0;
    for (int i = 0; i < kFiles; ++i) {
        const Pixels picture = xbmtest::pattern(1 + i % 37, 1 + i % 23, static_cast<uint32_t>(i));
        const std::string out = dir.path() + "/" + numbered("out/", i % 10) + "/" + numbered("f", i) + ".pbm";
        EXPECT_EQ(readFile(out), xbmtest::pbmBytes(picture)) << out;
        ++checked;
    }
    EXPECT_EQ(checked, kFiles);
}

#ifndef _WIN32  // a pseudo-terminal to draw on
TEST(Batch, ProgressOnlyOnATerminalAndNotWhenQuiet) {
    xbmtest::ScratchDir dir;
    std::vector<std::string> args{"convert", "--to", "pbm", "--out-dir", dir.path() + "/out"};
    for (int i = 0; i < 3; ++i) {
        args.push_back(dir.write(numbered("p", i) + ".xbm", xbmtest::xbmText(xbmtest::pattern(8, 8, 1), "p")));
    }
    const auto shown = xbmtest::runXbmOnTerminal(args);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "3 converted, 0 failed, 0 skipped\n");
    EXPECT_NE(shown.err.find("\r\x1b[K3/3 files, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" left"), std::string::npos) << shown.err;
    // The line is cleared before the summary, so nothing of it stays on the screen.
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K") << shown.err;

    args.push_back("--quiet");
    const auto quiet = xbmtest::runXbmOnTerminal(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}
#endif

}  // namespace
