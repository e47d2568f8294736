// Many files at once: the same outputs, reasons, summary and exit status whatever the number
// of tasks, outputs identical to converting one file at a time, and the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/cli_support.h"
#include "formats/readers.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;

// Appends n in decimal with no padding, so numbered("in/", 3) gives "in/3".
std::string numbered(const char* prefix, int n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// A folder of good, bad and unrelated files; returns the names that convert, c.png aside.
std::vector<std::string> mixedFolder(const xbmtest::ScratchDir& dir) {
    // One call makes in, in/sub and in/sub/deeper, ahead of the writes into them.
    fs::create_directories(dir.path() + "/in/sub/deeper");
    // Kept in a variable because bad.xbm below is this same text with its end cut off.
    const std::string good = xbmtest::xbmText(xbmtest::pattern(19, 7, 3), "a");
    dir.write("in/a.xbm", good);
    dir.write("in/b.xbm", xbmtest::xbmText(xbmtest::pattern(1, 9, 4), "b"));
    dir.write("in/d.pbm", xbmtest::pbmBytes(xbmtest::pattern(12, 5, 6)));
    dir.write("in/sub/e.xbm", xbmtest::xbmText(xbmtest::pattern(30, 2, 7), "e"));
    // The length is given because the raster starts with a NUL byte, where a plain literal would
    // end: 11 bytes of header and the 4 pixels of a 2 by 2 picture make 15.
    dir.write("in/sub/deeper/f.pgm", std::string("P5\n2 2\n255\n\x00\xff\xff\x00", 15));
    // A picture 19 wide takes 3 values a row, so 7 rows need 21. Without its last 30 characters
    // the text holds 17, which is 5 whole rows and 2 values of row 6, the very numbers the
    // expected message names.
    dir.write("in/bad.xbm", good.substr(0, good.size() - 30));
    // Only the eight bytes of the PNG signature: enough to be taken for a PNG, so it counts as
    // failed and not as skipped.
    dir.write("in/cut.png", "\x89PNG\r\n\x1a\n");
    dir.write("in/notes.txt", "not a picture\n");
    // Starts with a NUL byte too, hence the explicit length. This file and notes.txt are the two
    // that a batch skips.
    dir.write("in/blob.bin", std::string("\x00\x01\x02\xfe\xff", 5));
    // Paths relative to in and without extension: a recursive batch keeps the subfolders, so the
    // caller gets each expected output name by adding "." and the format.
    return {"a", "b", "d", "sub/e", "sub/deeper/f"};
}

// A colour PNG beside them, made by Python, and the pixels it must give at half grey.
void addColourPng(const xbmtest::ScratchDir& dir) {
    // The PNG goes into in, where the walk finds it; the expected picture goes beside that folder,
    // so the batch doesn't take it for another input.
    const auto made =
        xbmtest::runProgram({XBM_PYTHON, XBM_PNGTOOL, "make", dir.path() + "/in/c.png",
                             dir.path() + "/c-expected.pbm", "6", "8", "9", "4", "128"});
    EXPECT_EQ(made.status, 0) << made.err;
}

// Brings an output of any of the three formats to Pixels, so that one comparison serves them all.
// XBM is read through the filter module and PBM directly; anything else goes to the Python tool,
// whose standard output is a PBM. That is saved as decoded.pbm in the scratch folder, outside the
// input and output trees, and a later call overwrites it.
Pixels pixelsOf(const xbmtest::ScratchDir& dir, const std::string& path,
                const std::string& format) {
    if (format == "xbm") return xbmtest::readXbm(xbmtest::module(), path);
    if (format == "pbm") return xbmtest::readPbm(path);
    const auto decoded = xbmtest::runProgram({XBM_PYTHON, XBM_PNGTOOL, "read", path});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return xbmtest::readPbm(dir.write("decoded.pbm", decoded.out));
}

// Converts one mixed folder with one task and with eight and expects the same status, text and
// files from both. The outputs are then held against single conversions, and the colour PNG
// against pixels made outside xbm.
TEST(Batch, SameResultsWithOneTaskAndWithEight) {
    XBM_NOT_ON_WINDOWS("the PNG files are read with the build machine's Python");
    for (const char* format : {"png", "xbm", "pbm"}) {
        // A new folder for each format, so the trees listed below hold the outputs of this format
        // alone.
        xbmtest::ScratchDir dir;
        std::vector<std::string> good = mixedFolder(dir);
        addColourPng(dir);
        // The five names from mixedFolder and this one are the 6 converted files of the summary;
        // bad.xbm and cut.png are the 2 failed, notes.txt and blob.bin the 2 skipped.
        good.push_back("c");
        const auto one =
            runXbm({"convert", "--to", format, "--out-dir", "one", "-r", "-v", "-j", "1", "in"},
                   dir.path());
        // The options are written joined here and apart in the run above, so both spellings have
        // to mean the same.
        const auto eight = runXbm(
            {"convert", "--to", format, "--out-dir", "eight", "-rv", "-j8", "in"}, dir.path());

        // Two inputs fail, which makes the status 1 although six others were converted.
        EXPECT_EQ(one.status, 1) << format;
        EXPECT_EQ(one.out, "6 converted, 2 failed, 2 skipped\n") << format << ": " << one.err;
        // The messages stand in path order, bad.xbm, blob.bin, cut.png, with skips and failures
        // mixed. The text stops in the middle of the last one, so the detail given for cut.png is
        // left open.
        const std::string reasons =
            "xbm: in/bad.xbm: line 5: the values end after 5 of 7 rows, and 2 of the 3 values of "
            "row 6 (FLT_ERR_TEXT: the text ended early, holds a byte outside printable ASCII or a "
            "line too long)\n"
            "xbm: in/blob.bin: skipped: not an image file xbm reads (" +
            xbmcli::formatsRead() +
            ")\n"
            "xbm: in/cut.png: not a PNG file xbm reads: ";
        EXPECT_EQ(one.err.substr(0, reasons.size()), reasons) << format << ": have\n" << one.err;
        EXPECT_NE(one.err.find("xbm: in/notes.txt: skipped: not an image file"), std::string::npos)
            << one.err;
        // The progress line is redrawn with a carriage return, so a single one in the captured
        // text would mean that progress was drawn without a terminal.
        EXPECT_EQ(one.err.find('\r'), std::string::npos) << "progress drawn on a file";
        EXPECT_EQ(eight.status, one.status) << format;
        EXPECT_EQ(eight.out, one.out) << format;
        // Compares the whole text, order included: the messages must not come out in the order in
        // which the tasks happen to finish.
        EXPECT_EQ(eight.err, one.err) << format;

        // Each entry pairs a name with the file's content, so this one comparison covers missing
        // files, extra files and differing bytes.
        const auto oneTree = xbmtest::readTree(dir.path() + "/one");
        EXPECT_EQ(xbmtest::readTree(dir.path() + "/eight"), oneTree) << format;
        std::vector<std::string> names;
        for (const auto& [name, content] : oneTree) names.push_back(name);
        std::vector<std::string> want;
        for (const std::string& g : good) want.push_back(g + "." + format);
        // good is in the order mixedFolder lists it, with c last, while names follows the tree,
        // where c comes before d and sub/deeper/f before sub/e. Without the sort equal sets would
        // compare as different.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want) << format;
        // No scratch file or folder is left either.
        for (const char* out : {"/one", "/eight"}) {
            for (const std::string& entry : xbmtest::listTree(dir.path() + out)) {
                EXPECT_EQ(entry.find(".part"), std::string::npos) << format << out << ": " << entry;
            }
        }

        // One file at a time, into a folder of the same names.
        for (const std::string& g : good) {
            const fs::path out = fs::path(dir.path()) / "single" / (g + "." + format);
            // Names such as sub/e need the folder single/sub.
            fs::create_directories(out.parent_path());
            const std::string in = (fs::path(dir.path()) / "in" / g).string();
            std::string source;
            for (const char* ext : {".xbm", ".png", ".pbm", ".pgm"}) {
                // Finds the extension that good leaves out: a is a.xbm, c is c.png, sub/deeper/f
                // is f.pgm. Each name has just one such file in the folder; with two, the later
                // extension in the list would win.
                if (fs::exists(in + ext)) source = in + ext;
            }
            // Ends the test on failure, since the comparison below would have no output to read.
            ASSERT_EQ(runXbm({"convert", source, out.string()}).status, 0) << source;
            EXPECT_EQ(readFile(out.string()), readFile(dir.path() + "/one/" + g + "." + format))
                << g << "." << format << " differs from a single conversion";
        }
        // And the pixels are right: the colour PNG reduced at half grey.
        const Pixels expected = xbmtest::readPbm(dir.path() + "/c-expected.pbm");
        // The checks above compare xbm with itself and would miss an error common to all runs;
        // this one has an expected picture from another program.
        const Pixels have = pixelsOf(dir, dir.path() + "/one/c." + format, format);
        EXPECT_EQ(have, expected) << format << ": " << xbmtest::describeDifference(have, expected);
    }
}

// Four arguments with one result each: the folder fails for want of -r, in/a.xbm converts,
// missing.xbm can't be opened, and a.pbm fails because a named file loses its folder in the
// output, so both would become out/a.png.
TEST(Batch, FoldersWithoutRecursionMissingFilesAndClashingOutputs) {
    xbmtest::ScratchDir dir;
    mixedFolder(dir);
    dir.write("a.pbm", xbmtest::pbmBytes(xbmtest::pattern(3, 3, 1)));
    const auto run = runXbm(
        {"convert", "--to", "png", "--out-dir", "out", "in", "in/a.xbm", "missing.xbm", "a.pbm"},
        dir.path());
    EXPECT_EQ(run.status, 1);
    // Nothing is skipped: the folder is turned away as a whole, so notes.txt and blob.bin inside
    // it are not counted.
    EXPECT_EQ(run.out, "1 converted, 3 failed, 0 skipped\n");
    // The messages follow the order of the arguments, and the earlier of two clashing inputs keeps
    // the output name.
    EXPECT_EQ(run.err,
              "xbm: in: a folder (give -r to convert the files in it)\n"
              "xbm: missing.xbm: cannot open it: No such file or directory\n"
              "xbm: a.pbm: would write the same file as in/a.xbm\n");
    EXPECT_EQ(xbmtest::listTree(dir.path() + "/out"), std::vector<std::string>{"a.png"});
}

// Neither out nor out/nested is made here, so the batch has to create both levels itself.
TEST(Batch, AllGoodGivesExitZero) {
    xbmtest::ScratchDir dir;
    dir.write("x.xbm", xbmtest::xbmText(xbmtest::pattern(5, 5, 5), "x"));
    const auto run =
        runXbm({"convert", "--to", "pbm", "--out-dir", "out/nested", "x.xbm"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 converted, 0 failed, 0 skipped\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir.path() + "/out/nested/x.pbm"),
              xbmtest::pbmBytes(xbmtest::pattern(5, 5, 5)));
}

// Spreads 2000 pictures over ten folders of 200 and checks every output byte for byte, so that a
// mix-up between tasks shows as wrong content under some name.
TEST(Batch, TwoThousandSmallFiles) {
    xbmtest::ScratchDir dir;
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        // Widths run from 1 to 37 and heights from 1 to 23, so many rows end inside a byte. Sizes
        // repeat after 37 * 23 = 851 files; the third argument is the index, so files of one size
        // are still made from different arguments.
        const Pixels picture = xbmtest::pattern(1 + i % 37, 1 + i % 23, static_cast<uint32_t>(i));
        const std::string name = numbered("f", i);
        // The last digit picks the folder: file 123 becomes in/3/f123.xbm and its output
        // out/3/f123.pbm.
        const std::string folder = numbered("in/", i % 10);
        fs::create_directories(dir.path() + "/" + folder);
        dir.write(folder + "/" + name + ".xbm", xbmtest::xbmText(picture, name));
    }
    const auto run =
        runXbm({"convert", "--to", "pbm", "--out-dir", "out", "-r", "-q", "in"}, dir.path());
    // Ends the test here, as a failed batch could otherwise add a failure for each missing output.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2000 converted, 0 failed, 0 skipped\n");
    EXPECT_EQ(run.err, "");
    int checked = 0;
    for (int i = 0; i < kFiles; ++i) {
        // The pictures are made again rather than kept, so this expression must stay the same as
        // the one in the loop that writes them.
        const Pixels picture = xbmtest::pattern(1 + i % 37, 1 + i % 23, static_cast<uint32_t>(i));
        const std::string out =
            dir.path() + "/" + numbered("out/", i % 10) + "/" + numbered("f", i) + ".pbm";
        EXPECT_EQ(readFile(out), xbmtest::pbmBytes(picture)) << out;
        ++checked;
    }
    EXPECT_EQ(checked, kFiles);
}

// Every collision is found once the inputs are recognised and before anything is written: a
// file of no format xbm reads claims no output, and a batch's own input is replaced by nothing
// but its own conversion.
struct CollisionCase {
    // Names the case in failure messages.
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    // A flat list of pairs. The target is stored in the link as written, so a relative one is
    // resolved from the link's own folder and not from the scratch folder.
    std::vector<std::string> links;                          // name, target, name, target, ...
    std::vector<std::string> args;
    int status;
    const char* summary;
    // Null where the messages are not compared. It only points at the text, so a string built at
    // run time has to outlive the table.
    const char* err;
    std::vector<std::pair<std::string, Pixels>> pictures;  // XBM or PBM files and what they hold
    // Each name must also stand in files, where the expected bytes come from; one that doesn't is
    // not checked at all.
    std::vector<std::string> untouched;                    // files whose bytes stay as made
};

TEST(Batch, NeverReplacesItsOwnInputsAndSkipsClaimNothing) {
    // Two pictures of one size, so that an output made from the wrong input differs in its pixels
    // and not in its dimensions.
    const Pixels first = xbmtest::pattern(11, 6, 31);
    const Pixels second = xbmtest::pattern(11, 6, 32);
    const std::string firstXbm = xbmtest::xbmText(first, "a");
    const std::string secondPbm = xbmtest::pbmBytes(second);
    const std::string notAnImage =
        "skipped: not an image file xbm reads (" + xbmcli::formatsRead() + ")\n";
    // Held in a variable because the table keeps only a pointer to it. The lines are in path
    // order: the skip of b.pbm, then the failure of b.xbm, which would have to replace that file.
    const std::string skippedB = "xbm: in/b.pbm: " + notAnImage +
                                 "xbm: in/b.xbm: would replace in/b.pbm, an input of this batch\n";
    const std::string skippedStar = "xbm: in/star.txt: " + notAnImage;
    // In the first case in/a.pbm would become in/a.xbm, which is another input, so it fails, while
    // in/a.xbm may be written over itself. The star and cut cases are the opposite: star.txt and
    // cut.png would have had the same output name as an image, but as they are not converted they
    // claim nothing and the image goes through.
    const std::vector<CollisionCase> cases = {
        {"an XBM and a PNG of one name, written into their own folder",
         {{"in/a.xbm", firstXbm}, {"in/a.pbm", secondPbm}},
         {},
         {"convert", "--to", "xbm", "--out-dir", "in", "-r", "in"},
         1,
         "1 converted, 1 failed, 0 skipped\n",
         "xbm: in/a.pbm: would replace in/a.xbm, an input of this batch\n",
         {{"in/a.xbm", first}},
         {"in/a.pbm"}},
        {"a skipped input is an input too",
         {{"in/b.pbm", "not a picture\n"}, {"in/b.xbm", firstXbm}},
         {},
         {"convert", "--to", "pbm", "--out-dir", "in", "-r", "-v", "in"},
         1,
         "0 converted, 1 failed, 1 skipped\n",
         skippedB.c_str(),
         {},
         {"in/b.pbm", "in/b.xbm"}},
        {"a skipped file beside an image of its name",
         {{"in/star.txt", "a star\n"}, {"in/star.xbm", firstXbm}},
         {},
         {"convert", "--to", "xbm", "--out-dir", "out", "-r", "-v", "in"},
         0,
         "1 converted, 0 failed, 1 skipped\n",
         skippedStar.c_str(),
         {{"out/star.xbm", first}},
         {}},
        {"an input that fails to open claims nothing",
         {{"in/cut.png", "\x89PNG\r\n\x1a\n"}, {"in/cut.xbm", firstXbm}},
         {},
         {"convert", "--to", "pbm", "--out-dir", "out", "-r", "in"},
         1,
         "1 converted, 1 failed, 0 skipped\n",
         nullptr,
         {{"out/cut.pbm", first}},
         {}},
        {"two images of one name: the later fails, whatever is written first",
         {{"in/a.xbm", firstXbm}, {"more/a.pbm", secondPbm}},
         {},
         {"convert", "--to", "png", "--out-dir", "out", "-j", "4", "more/a.pbm", "in/a.xbm"},
         1,
         "1 converted, 1 failed, 0 skipped\n",
         "xbm: in/a.xbm: would write the same file as more/a.pbm\n",
         {},
         {}},
        {"an input named twice is converted once",
         {{"in/a.xbm", firstXbm}},
         {},
         {"convert", "--to", "xbm", "--out-dir", "in", "in/a.xbm", "in/./a.xbm"},
         1,
         "1 converted, 1 failed, 0 skipped\n",
         "xbm: in/./a.xbm: would write the same file as in/a.xbm\n",
         {{"in/a.xbm", first}},
         {}},
#ifndef _WIN32  // links need a privilege there
        {"an output that is a link to an input",
         {{"in/y.xbm", firstXbm}, {"in/z.pbm", secondPbm}},
         {"out/y.pbm", "../in/z.pbm"},
         {"convert", "--to", "pbm", "--out-dir", "out", "-r", "in"},
         1,
         "1 converted, 1 failed, 0 skipped\n",
         "xbm: in/y.xbm: would replace in/z.pbm, an input of this batch\n",
         {{"in/z.pbm", second}, {"out/z.pbm", second}},
         {"in/z.pbm"}},
#endif
    };
    for (const CollisionCase& c : cases) {
        // Each case gets its own folder, so no output of one can collide with the next.
        xbmtest::ScratchDir dir;
        for (const auto& [name, content] : c.files) {
            fs::create_directories(fs::path(dir.path()) / fs::path(name).parent_path());
            dir.write(name, content);
        }
        // Takes name and target two at a time; the bound leaves out a last name without a target.
        for (size_t i = 0; i + 1 < c.links.size(); i += 2) {
            fs::create_directories(fs::path(dir.path()) / fs::path(c.links[i]).parent_path());
            // The target comes first in this call. For out/y.pbm the link holds ../in/z.pbm, which
            // from out leads to in/z.pbm, so writing the output through it would overwrite an
            // input.
            fs::create_symlink(c.links[i + 1], fs::path(dir.path()) / c.links[i]);
        }
        const auto run = runXbm(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, c.summary) << c.what << ": " << run.err;
        if (c.err != nullptr) {
            std::string err = run.err;
#ifdef _WIN32  // the walk names what it finds with the system's separator
            std::replace(err.begin(), err.end(), '\\', '/');
#endif
            EXPECT_EQ(err, c.err) << c.what;
        }
        for (const auto& [name, picture] : c.pictures) {
            const std::string path = dir.path() + "/" + name;
            // Picks the reader by the name's ending: whatever is not .xbm is read as PBM.
            const Pixels have = name.ends_with(".xbm") ? xbmtest::readXbm(xbmtest::module(), path)
                                                       : xbmtest::readPbm(path);
            EXPECT_EQ(have, picture)
                << c.what << ": " << name << ": " << xbmtest::describeDifference(have, picture);
        }
        for (const std::string& name : c.untouched) {
            // Looks up what the file was made with and compares bytes, which also catches a
            // rewrite that keeps the same pixels.
            for (const auto& [made, content] : c.files) {
                if (made == name) {
                    EXPECT_EQ(readFile(dir.path() + "/" + name), content)
                        << c.what << ": " << name << " changed";
                }
            }
        }
    }
}

// A batch of many files learns which outputs are there from one listing of their folder; it
// must find the same collisions as one that looks up every name.
TEST(Batch, AFolderListedOnceShowsTheSameCollisions) {
    // The folder holds 42 inputs: f10 to f49, which convert, and the pair a.pbm and a.xbm, which
    // both fail.
    const Pixels first = xbmtest::pattern(11, 6, 31);
    xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/in");
    // No file is converted over itself, which Windows may refuse while the input is open.
    for (int i = 0; i < 40; ++i) {
        char name[8];
        // Starting at 10 keeps every number at two digits, so a name takes 4 of the 8 bytes with
        // its NUL, and the last of the forty is f49.
        std::snprintf(name, sizeof name, "f%d", 10 + i);
        dir.write(std::string("in/") + name + ".pbm", xbmtest::pbmBytes(first));
    }
    dir.write("in/a.pbm", xbmtest::pbmBytes(first));
    // This file is in the way of a.pbm's output. It is counted as failed, not skipped, which
    // together with a.pbm makes the 2 failures of the summary.
    dir.write("in/a.xbm", "not a picture\n");
    const auto run = runXbm({"convert", "--to", "xbm", "--out-dir", "in", "-r", "in"}, dir.path());
    std::string err = run.err;
#ifdef _WIN32  // the walk names what it finds with the system's separator
    std::replace(err.begin(), err.end(), '\\', '/');
#endif
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "40 converted, 2 failed, 0 skipped\n");
    // Searched for rather than compared whole, because the text also holds the reason why a.xbm
    // itself failed.
    EXPECT_NE(err.find("xbm: in/a.pbm: would replace in/a.xbm, an input of this batch\n"),
              std::string::npos)
        << err;
    // The file that couldn't be converted must also survive the attempt to write a.pbm's output
    // under its name.
    EXPECT_EQ(readFile(dir.path() + "/in/a.xbm"), "not a picture\n");
    EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), dir.path() + "/in/f49.xbm"), first);
}

// Skipped files are counted, and listed only with -v; -q leaves the failures and the summary;
// a batch that converts nothing and fails nothing says so and fails.
TEST(Batch, WhatIsReportedOfSkippedFilesAndOfNothingToConvert) {
    // Begins at the colon, so that each row below puts "xbm: " and its path in front.
    const std::string notAnImage =
        ": skipped: not an image file xbm reads (" + xbmcli::formatsRead() + ")\n";
    // bad.pbm announces 8 by 2 pixels, one byte a row, and ends right after the header, so the
    // data is missing from row 1 on.
    const std::string failed = "xbm: in/bad.pbm: the PNM data ends early, in row 1 of 2\n";
    // All rows run in turn in one scratch folder with the same out. Four of them convert good.xbm,
    // so the later ones also show that an output left by an earlier run is replaced without
    // complaint.
    const struct {
        std::vector<std::string> args;  // after convert --to pbm --out-dir out
        int status;
        std::string summary;
        std::string err;
    } table[] = {
        {{"-r", "in"}, 1, "1 converted, 1 failed, 2 skipped\n", failed},
        {{"-r", "-q", "in"}, 1, "1 converted, 1 failed, 2 skipped\n", failed},
        {{"-rv", "in"},
         1,
         "1 converted, 1 failed, 2 skipped\n",
         failed + "xbm: in/notes.txt" + notAnImage + "xbm: in/sub/blob.bin" + notAnImage},
        {{"-r", "texts"},
         1,
         "0 converted, 0 failed, 2 skipped\n",
         "xbm: nothing to convert: no file of a format xbm reads in texts (-v lists the files "
         "skipped)\n"},
        {{"-v", "-r", "texts"},
         1,
         "0 converted, 0 failed, 2 skipped\n",
         "xbm: texts/a.txt" + notAnImage + "xbm: texts/b.txt" + notAnImage +
             "xbm: nothing to convert: no file of a format xbm reads in texts\n"},
        {{"-r", "empty"},
         1,
         "0 converted, 0 failed, 0 skipped\n",
         "xbm: nothing to convert: no file of a format xbm reads in empty\n"},
        {{"texts/a.txt", "in/notes.txt"},
         1,
         "0 converted, 0 failed, 2 skipped\n",
         "xbm: nothing to convert: no file of a format xbm reads in the 2 files and folders "
         "given (-v lists the files skipped)\n"},
        {{"-q", "texts/a.txt", "in/good.xbm"}, 0, "1 converted, 0 failed, 1 skipped\n", ""},
    };
    xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/in/sub");
    fs::create_directories(dir.path() + "/texts");
    fs::create_directories(dir.path() + "/empty");
    dir.write("in/good.xbm", xbmtest::xbmText(xbmtest::pattern(5, 3, 1), "good"));
    dir.write("in/bad.pbm", "P4\n8 2\n");
    dir.write("in/notes.txt", "not a picture\n");
    // The length keeps the bytes from the leading NUL on, which a plain literal would lose.
    dir.write("in/sub/blob.bin", std::string("\x00\x01\x02", 3));
    dir.write("texts/a.txt", "a\n");
    dir.write("texts/b.txt", "b\n");
    for (const auto& c : table) {
        std::vector<std::string> args = {"convert", "--to", "pbm", "--out-dir", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = runXbm(args, dir.path());
        // Rows have no label, so their arguments are joined to name them in failure messages.
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        std::string err = run.err;
#ifdef _WIN32  // the walk names what it finds with the system's separator
        std::replace(err.begin(), err.end(), '\\', '/');
#endif
        // A skip alone doesn't fail a batch: the last row skips one file, converts another and
        // gives 0, while the rows that only skip give 1.
        EXPECT_EQ(run.status, c.status) << shown << ": " << run.err;
        EXPECT_EQ(run.out, c.summary) << shown;
        EXPECT_EQ(err, c.err) << shown;
    }
}

#ifndef _WIN32  // FIFOs and links to devices
// What a walk does not read is counted as skipped, and -v says what each is; a link to nothing
// or to a folder names no file to convert.
// A walk's files are reported part of their paths by part: a folder's files before a name
// that only begins with the folder's name, whatever character follows it.
TEST(Batch, AWalkReportsInTheOrderOfThePathsParts) {
    xbmtest::ScratchDir dir;
    // Made in another order than the one expected below, so an unsorted walk has little chance of
    // passing.
    for (const char* name : {"in/ab/y.txt", "in/a.txt", "in/a-b.txt", "in/a/x.txt"}) {
        fs::create_directories(fs::path(dir.path() + "/" + name).parent_path());
        dir.write(name, "not a picture\n");
    }
    const std::string notAnImage =
        ": skipped: not an image file xbm reads (" + xbmcli::formatsRead() + ")\n";
    // The order has to hold with several tasks as well as with one.
    for (const char* jobs : {"1", "4"}) {
        const auto run =
            runXbm({"convert", "-v", "-j", jobs, "--to", "pbm", "--out-dir", "out", "-r", "in"},
                   dir.path());
        EXPECT_EQ(run.status, 1);
        // Compared as whole strings these paths would sort a-b.txt, a.txt, a/x.txt, since '-' and
        // '.' come before '/'. Compared part by part, the folder name a is a prefix of a-b.txt and
        // of a.txt and comes first, so a/x.txt leads, and ab/y.txt is last.
        EXPECT_EQ(run.err, "xbm: in/a/x.txt" + notAnImage + "xbm: in/a-b.txt" + notAnImage +
                               "xbm: in/a.txt" + notAnImage + "xbm: in/ab/y.txt" + notAnImage +
                               "xbm: nothing to convert: no file of a format xbm reads in in\n")
            << jobs;
    }
}

// Surrounds one good picture with a FIFO and three links. The FIFO and the link to a device count
// as skipped; the links to a folder and to nothing are neither counted nor mentioned, even with
// -v.
TEST(Batch, AWalkSkipsWhatIsNoFileAndSaysWhatItIs) {
    const struct {
        std::vector<std::string> args;  // after convert --to pbm --out-dir out
        std::string err;
    } table[] = {
        {{"-r", "in"}, ""},
        {{"-rv", "in"},
         "xbm: in/fifo: skipped: a FIFO, not a regular file\n"
         "xbm: in/null: skipped: a link to a character device, not a regular file\n"},
    };
    xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/in/sub");
    dir.write("in/good.xbm", xbmtest::xbmText(xbmtest::pattern(5, 3, 1), "good"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a walk
    // that opened it could hang instead of failing.
    ASSERT_EQ(::mkfifo((dir.path() + "/in/fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir.path() + "/in/null");
    // Both targets are relative to in: the first link leads to the empty in/sub, the second to a
    // name that doesn't exist.
    fs::create_symlink("sub", dir.path() + "/in/folder");
    fs::create_symlink("none", dir.path() + "/in/dangling");
    for (const auto& c : table) {
        std::vector<std::string> args = {"convert", "--to", "pbm", "--out-dir", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = runXbm(args, dir.path());
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        // Five entries besides the empty folder sub, of which only good.xbm, fifo and null appear
        // in the counts.
        EXPECT_EQ(run.out, "1 converted, 0 failed, 2 skipped\n") << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
    }
}
#endif

#ifndef _WIN32  // another user, and POSIX modes
// Run as nobody over folders of root's: what cannot be read is a failure with its reason.
TEST(Batch, WhatCannotBeReadIsAFailureWithItsReason) {
    // Root passes permission checks, so the refusals below only show when xbm runs as another
    // user, and switching to that user takes root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as nobody";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
    // A command prefix that ends with the path of xbm; the arguments of each run are appended to a
    // copy of it.
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups", xbmtest::xbmForAnyUser()};
    std::vector<std::string> version = asNobody;
    version.push_back("--version");
    const auto started = xbmtest::runProgram(version);
    // Tries the prefix alone first, so that a program nobody cannot start is reported as that and
    // not as three wrong messages below.
    ASSERT_EQ(started.status, 0) << "nobody cannot run " << asNobody.back() << ": " << started.err;

    const Pixels picture = xbmtest::pattern(7, 7, 3);
    struct Case {
        const char* what;
        const char* folder;  // made with mode 0700 (or 0744 for listOnly), a file inside
        bool listOnly;       // readable, but its entries cannot be looked at
        const char* input;
        const char* err;
        const char* summary;
    };
    // A locked folder is one failure in place of its files. In the first case in/open/a.xbm still
    // converts; in the second the lock is on in itself, so nothing inside is reached. In the third
    // the names can be read but not followed, so the failure falls on the file f.xbm.
    const Case cases[] = {
        {"a folder below", "in/locked", false, "in",
         "xbm: in/locked: cannot read the folder: Permission denied\n",
         "1 converted, 1 failed, 0 skipped\n"},
        {"the folder given", "in", false, "in",
         "xbm: in: cannot read the folder: Permission denied\n",
         "0 converted, 1 failed, 0 skipped\n"},
        {"a folder whose entries cannot be looked at", "in/listed", true, "in",
         "xbm: in/listed/f.xbm: cannot open it: Permission denied\n",
         "1 converted, 1 failed, 0 skipped\n"},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        // nobody has to pass through the scratch folder to reach the inputs and, further down, to
        // write into out; without both, the cases would fail for another reason than the one they
        // test.
        fs::permissions(dir.path(), fs::perms::all);
        fs::create_directories(dir.path() + "/in/open");
        fs::create_directories(dir.path() + "/" + c.folder);
        fs::create_directories(dir.path() + "/out");
        fs::permissions(dir.path() + "/out", fs::perms::all);
        dir.write("in/open/a.xbm", xbmtest::xbmText(picture, "a"));
        dir.write(std::string(c.folder) + "/f.xbm", xbmtest::xbmText(picture, "f"));
        // Set only once everything inside is made. Read permission without execute lets others
        // list the names but not open what they name; owner_all alone shuts them out entirely.
        fs::permissions(dir.path() + "/" + c.folder,
                        c.listOnly
                            ? fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read
                            : fs::perms::owner_all);
        std::vector<std::string> args = asNobody;
        for (const char* a : {"convert", "--to", "pbm", "--out-dir", "out", "-r"})
            args.push_back(a);
        args.push_back(c.input);
        const auto run = xbmtest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.out, c.summary) << c.what;
        fs::permissions(dir.path() + "/" + c.folder, fs::perms::owner_all);
    }
}
#endif

#ifndef _WIN32  // a pseudo-terminal to draw on
// Runs the same three files twice on a pseudo-terminal, first as they are and then with --quiet,
// where the terminal must receive nothing at all.
TEST(Batch, ProgressOnlyOnATerminalAndNotWhenQuiet) {
    xbmtest::ScratchDir dir;
    // The output folder and the inputs are given by full path, since this helper is passed no
    // folder to run in.
    std::vector<std::string> args{"convert", "--to", "pbm", "--out-dir", dir.path() + "/out"};
    for (int i = 0; i < 3; ++i) {
        args.push_back(
            dir.write(numbered("p", i) + ".xbm", xbmtest::xbmText(xbmtest::pattern(8, 8, 1), "p")));
    }
    const auto shown = xbmtest::runXbmOnTerminal(args);
    EXPECT_EQ(shown.status, 0);
    // The summary goes to standard output and the progress line to standard error, so neither
    // shows up in the other's text.
    EXPECT_EQ(shown.out, "3 converted, 0 failed, 0 skipped\n");
    // Each drawing goes back to the first column and erases to the end of the line, then writes
    // the count; the one looked for is the drawing with all three files done.
    EXPECT_NE(shown.err.find("\r\x1b[K3/3 files, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" left"), std::string::npos) << shown.err;
    // The line is cleared before the summary, so nothing of it stays on the screen.
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K") << shown.err;

    // Repeats the run over the outputs just written; the sequence that clears the line must be
    // absent too, so the text is empty and not merely without a count.
    args.push_back("--quiet");
    const auto quiet = xbmtest::runXbmOnTerminal(args);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}
#endif

}  // namespace
