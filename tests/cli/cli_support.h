// Running the xbm program and looking at what it wrote, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xbmfilter/filterhost.h"

namespace xbmtest {

class ScratchDir;

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    uint64_t peakBytes = 0;  // the most memory the program had resident at once; 0 unknown
    double cpuSeconds = 0;   // user and system time of the program (and what it waited for)
};

// Runs a program with standard input from /dev/null (NUL) and the outputs gathered; on
// Windows the outputs' CRLF line ends are read as LF.
[[nodiscard]] RunResult runProgram(const std::vector<std::string>& argv,
                                   const std::string& cwd = {});
[[nodiscard]] RunResult runXbm(const std::vector<std::string>& args, const std::string& cwd = {});
#ifndef _WIN32
// The same with standard error on a pseudo-terminal (standard output stays a pipe).
[[nodiscard]] RunResult runXbmOnTerminal(const std::vector<std::string>& args);
// The same with standard output on a pseudo-terminal of the size given, its text as written
// (no CRLF line ends), and standard error to a file.
[[nodiscard]] RunResult runXbmDrawingOnTerminal(const std::vector<std::string>& args,
                                                uint16_t columns, uint16_t rows);
#endif

// Environment variables set, or with no value removed, for the programs run while it lives;
// the old values come back after.
class ScopedEnvironment {
public:
    using Setting = std::pair<std::string, std::optional<std::string>>;
    explicit ScopedEnvironment(const std::vector<Setting>& settings);
    ScopedEnvironment(std::initializer_list<Setting> settings)
        : ScopedEnvironment(std::vector<Setting>(settings)) {}
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<Setting> saved_;
};

// How a program is run, beyond its arguments.
struct RunOptions {
    std::string cwd;
    std::string input;   // a file as standard input instead of /dev/null (NUL)
    std::string output;  // a file that standard output goes to instead of RunResult::out
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program
#ifndef _WIN32
    bool asNobody = false;       // when the tests run as root, the program runs as nobody
    int64_t fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, when not -1
    bool appendOutput = false;   // output opened to append, as by >>
#endif
};
[[nodiscard]] RunResult runProgramWith(const std::vector<std::string>& argv,
                                       const RunOptions& options);
[[nodiscard]] RunResult runXbmWith(const std::vector<std::string>& args, const RunOptions& options);

#ifndef _WIN32
// xbm started with standard input from a pipe that the test writes, for what a conversion
// in flight leaves; killed when it is still running as this goes.
class StartedXbm {
public:
    StartedXbm(const std::vector<std::string>& args, const RunOptions& options);
    ~StartedXbm();
    StartedXbm(const StartedXbm&) = delete;
    StartedXbm& operator=(const StartedXbm&) = delete;

    void feed(const std::string& bytes);  // all of them, or throws
    void closeInput();
    void signal(int number) const;
    // Waits until the condition holds, looking again and again; false when the program
    // ended first.
    [[nodiscard]] bool waitUntil(const std::function<bool()>& condition);
    [[nodiscard]] RunResult wait();
    // The files in `folder` that the program holds open and that have no name yet (made with
    // O_TMPFILE), each as the /proc/PID/fd/N name that stat() follows to it.
    [[nodiscard]] std::vector<std::string> unnamedIn(const std::string& folder) const;

private:
    int pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
    int raw_ = 0;
    std::unique_ptr<ScratchDir> capture_;
};

// The uid and gid of nobody, for files that a program run as nobody must own.
[[nodiscard]] bool nobodyIds(uint32_t& uid, uint32_t& gid);

// The program and the libraries beside it, copied once into a scratch folder that every user
// may enter, for runs as another user: the build's own copy may lie in a checkout under a
// folder that only its owner enters. runXbmWith and StartedXbm take it for asNobody.
[[nodiscard]] const std::string& xbmForAnyUser();
// A copy of the file in that folder, for input that another user must read.
[[nodiscard]] std::string copyForAnyUser(const std::string& file);
#endif

// A one-bit picture, 1 for black, one byte per pixel.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> black;

    [[nodiscard]] bool at(int32_t x, int32_t y) const {
        return black[static_cast<size_t>(y) * static_cast<size_t>(width) +
                     static_cast<size_t>(x)] != 0;
    }
    [[nodiscard]] size_t count() const;
    bool operator==(const Pixels&) const = default;
};

// "13 x 7, first difference at (4, 2)" and the like, for failure messages.
[[nodiscard]] std::string describeDifference(const Pixels& have, const Pixels& want);

// Reads plain or raw PBM (P1, P4) with code of the tests' own.
[[nodiscard]] Pixels readPbm(const std::string& path);
[[nodiscard]] Pixels readXbm(const xbmhost::Module& module, const std::string& path);
[[nodiscard]] Pixels pattern(int32_t width, int32_t height, uint32_t seed);

// XBM text (8-bit elements) and raw PBM bytes of a picture, written by the tests themselves.
[[nodiscard]] std::string xbmText(const Pixels& pixels, const std::string& name);
[[nodiscard]] std::string pbmBytes(const Pixels& pixels);

// One-bit greyscale PNG (0 black) written by the tests themselves, the image data in stored
// deflate blocks: a picture's scanlines (filter 0), pass by pass when interlaced, and a file
// of any header and scanlines, whose image data `complete` false cuts off after them (no
// last block, no Adler-32), the file's end following; greyscale of another depth where given.
[[nodiscard]] std::string pngScanlines(const Pixels& pixels, bool interlaced);
[[nodiscard]] std::string pngFile(uint32_t width, uint32_t height, bool interlaced,
                                  const std::string& scanlines, bool complete, int depth = 1);
[[nodiscard]] std::string pngBytes(const Pixels& pixels, bool interlaced);

// Every entry below a folder, as sorted relative paths; "name/" for folders.
[[nodiscard]] std::vector<std::string> listTree(const std::string& folder);
// Relative path -> content of every file below a folder.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> readTree(const std::string& folder);

[[nodiscard]] const xbmhost::Module& module();

// A one-bit greyscale PNG file whose every pixel is black, written by the tests' own code,
// with `texts` small tEXt chunks before the image data.
[[nodiscard]] std::string blackPng(uint32_t width, uint32_t height, bool interlaced,
                                   uint32_t texts = 0);

// blackPng(8, 2, false) with one chunk of the type and data after its header; and a zlib stream
// of `count` zero bytes, a few bits each, for a chunk that inflates far.
[[nodiscard]] std::string blackPngWith(const char* type, const std::string& data);
[[nodiscard]] std::string deflatedZeros(uint64_t count);

// How the host words a file that is not there: "the file could not be opened: No such file or
// directory (FLT_ERR_OPEN)", with the system's own words for its reason.
[[nodiscard]] std::string missingFileWords();

}  // namespace xbmtest
