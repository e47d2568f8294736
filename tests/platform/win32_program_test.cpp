// The program on Windows where the system differs: names as the system gives them (a lone
// surrogate kept), a link written through, a device written into and never replaced, a
// batch that converts its inputs in place, which Windows refuses while an input is open, and
// a start that runs no line of the program told from the program's answer.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/fixtures.h"

namespace {

using xbmtest::RunResult;
using xbmtest::ScratchDir;

// A 3 x 2 picture, plain PBM with a comment: what xbm writes of it is other bytes.
constexpr char kPlainPbm[] = "P1\n# drawn by hand\n3 2\n1 0 1\n0 1 0\n";
constexpr char kRawPbm[] = "P4\n3 2\n\xa0\x40";
// The same picture as XBM text laid out as xbm would not lay it out.
constexpr char kLooseXbm[] =
    "#define loose_width 3\n#define loose_height 2\nstatic char loose_bits[] = {0x05,0x02};\n";

std::wstring wideOf(const std::string& name) {
    const std::u16string text = xbmtest::wide(name);
    return {text.begin(), text.end()};
}

bool isFile(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

struct Row {
    const char* what;
    // Makes what the row needs in the folder and gives xbm's arguments; an empty list skips the
    // row, `why` saying why.
    std::function<std::vector<std::string>(const ScratchDir& dir, std::string& why)> setup;
    std::function<void(const ScratchDir& dir, const RunResult& run)> check;
};

const Row kRows[] = {
    {"a lone surrogate in a name",
     [](const ScratchDir& dir, std::string&) {
         // Made here where the file system takes such a name (Wine's does not).
         const std::wstring in = wideOf(dir.path()) + L"\\in\xD800.pbm";
         const HANDLE h = CreateFileW(in.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
         if (h != INVALID_HANDLE_VALUE) {
             DWORD written = 0;
             WriteFile(h, kPlainPbm, sizeof kPlainPbm - 1, &written, nullptr);
             CloseHandle(h);
         }
         return std::vector<std::string>{"convert", "in\xed\xa0\x80.pbm", "out\xed\xa0\x80.xbm"};
     },
     [](const ScratchDir& dir, const RunResult& run) {
         if (!isFile(wideOf(dir.path()) + L"\\in\xD800.pbm")) {
             // The words name the file as it was given, not with '?' for the surrogate.
             EXPECT_EQ(run.status, 1);
             EXPECT_NE(run.err.find("in\\xed\\xa0\\x80.pbm"), std::string::npos) << run.err;
             return;
         }
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_TRUE(isFile(wideOf(dir.path()) + L"\\out\xD800.xbm"));
     }},
    {"a symbolic link as the output",
     [](const ScratchDir& dir, std::string& why) {
         dir.write("in.pbm", kPlainPbm);
         dir.write("target.xbm", "old");
         const std::wstring link = wideOf(dir.path()) + L"\\link.xbm";
         const std::wstring target = wideOf(dir.path()) + L"\\target.xbm";
         CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
         if ((GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
             GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
             why = "this system makes no symbolic links here";
             return std::vector<std::string>{};
         }
         return std::vector<std::string>{"convert", dir.path() + "/in.pbm",
                                         dir.path() + "/link.xbm"};
     },
     [](const ScratchDir& dir, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << run.err;
         const DWORD link = GetFileAttributesW((wideOf(dir.path()) + L"\\link.xbm").c_str());
         EXPECT_NE(link & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link was replaced";
         EXPECT_NE(xbmtest::readFile(dir.path() + "/target.xbm"), "old");
     }},
    {"NUL as the output",
     [](const ScratchDir& dir, std::string&) {
         dir.write("in.pbm", kPlainPbm);
         return std::vector<std::string>{"convert", "--to", "xbm", "in.pbm", "NUL"};
     },
     [](const ScratchDir& dir, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"in.pbm"});
     }},
    {"NUL by another spelling, with an extension",
     [](const ScratchDir& dir, std::string&) {
         dir.write("in.pbm", kPlainPbm);
         return std::vector<std::string>{"convert", "in.pbm", "nul.pbm"};
     },
     [](const ScratchDir& dir, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"in.pbm"});
     }},
    {"a batch converting PBM files in place",
     [](const ScratchDir& dir, std::string&) {
         dir.write("a.pbm", kPlainPbm);
         dir.write("b.pbm", kPlainPbm);
         return std::vector<std::string>{"convert", "--out-dir", ".",    "--to",
                                         "pbm",     "a.pbm",     "b.pbm"};
     },
     [](const ScratchDir& dir, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << run.err;
         EXPECT_EQ(xbmtest::readFile(dir.path() + "/a.pbm"), kRawPbm);
         EXPECT_EQ(xbmtest::readFile(dir.path() + "/b.pbm"), kRawPbm);
         EXPECT_EQ(xbmtest::listTree(dir.path()), (std::vector<std::string>{"a.pbm", "b.pbm"}));
     }},
    {"a batch converting XBM files in place",
     [](const ScratchDir& dir, std::string&) {
         dir.write("loose.xbm", kLooseXbm);
         return std::vector<std::string>{"convert", "--out-dir", ".", "--to", "xbm", "loose.xbm"};
     },
     [](const ScratchDir& dir, const RunResult& run) {
         EXPECT_EQ(run.status, 0) << run.err;
         const std::string now = xbmtest::readFile(dir.path() + "/loose.xbm");
         EXPECT_NE(now, kLooseXbm) << "not rewritten";
         EXPECT_EQ(now,
                   "#define loose_width 3 \n#define loose_height 2 \n"
                   "static unsigned char loose_bits[] = { \n 0x05 ,\n 0x02 }; \n");
         EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"loose.xbm"});
     }},
};

class Win32Program : public ::testing::TestWithParam<Row> {};

TEST_P(Win32Program, DoesWhatItDoesOnLinux) {
    const Row& row = GetParam();
    ScratchDir dir;
    std::string why;
    const std::vector<std::string> args = row.setup(dir, why);
    if (args.empty()) GTEST_SKIP() << why;
    const RunResult run = xbmtest::runXbm(args, dir.path());
    row.check(dir, run);
}

// A start that runs no line of the program (here a copy of xbm.exe without the DLLs it needs
// beside it, which the loader refuses) fails the test saying so, after its tries: it is never
// taken for the program's answer.
TEST(Win32Starts, AStartThatRunsNoLineOfTheProgramIsNoAnswer) {
    ScratchDir dir;
    const std::string alone = dir.path() + "/xbm.exe";
    std::filesystem::copy_file(xbmtest::fsPath(XBM_PROGRAM), xbmtest::fsPath(alone));
    try {
        const RunResult run = xbmtest::runProgram({alone, "--help"});
        ADD_FAILURE() << "taken for an answer: exit status " << run.status << ", " << run.err;
    } catch (const std::runtime_error& e) {
        const std::string words = e.what();
        EXPECT_NE(words.find(alone + " did not start, 5 times: the loader ended it with 0x"),
                  std::string::npos)
            << words;
    }
}

[[maybe_unused]] void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

INSTANTIATE_TEST_SUITE_P(Rows, Win32Program, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p != '\0'; ++p) {
                                 const char c = *p;
                                 const bool keep = (c >= 'a' && c <= 'z') ||
                                                   (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                                 name += keep ? c : '_';
                             }
                             return name;
                         });

}  // namespace
