// Where the xbm program's output goes, and what it leaves: targets that are no plain file
// (links, FIFOs, devices, sockets, standard output), standard input, signals and the file size
// limit in the middle of a conversion, failed writes to standard output, the owner and
// permissions of a replaced file, and the staging of a file without a name or, where the
// system makes none, under a scratch name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "cli/cli_support.h"
#include "commands/staged_output.h"
#include "formats/input.h"
#include "rows/rows.h"
#include "support/fixtures.h"
#include "xbmfilter/filter.h"

namespace {

namespace fs = std::filesystem;
using xbmtest::Pixels;
using xbmtest::readFile;
using xbmtest::runXbm;
using xbmtest::runXbmWith;

// XBM_SOURCE_DIR has to expand to a string literal, because the path is built by joining adjacent
// literals. The picture is 48 pixels wide, which is where the widths 48 and, at scale 2, 96 in the
// expected headers come from.
const std::string kSmiley = XBM_SOURCE_DIR "/samples/smiley.xbm";

// Builds the command line shown in failure messages: {"convert", "-"} gives "convert -". Arguments
// are not quoted, so one with a space in it reads as two.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

#ifndef _WIN32
// Every entry below a folder, sorted, links as themselves ("name/" for folders).
std::vector<std::string> entriesBelow(const std::string& folder) {
    // The recursive iterator does not descend through links to folders by default, so a link
    // contributes one entry however much lies behind it.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).string();
        // is_directory() follows links, so without the second test a link to a folder would get
        // the slash and look like the folder itself.
        if (entry.is_directory() && !entry.is_symlink()) name += "/";
        names.push_back(name);
    }
    // The iterator gives no particular order. Sorting lets callers compare two listings with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// The entries below a folder whose names mark them as scratch.
std::vector<std::string> scratchIn(const std::string& folder) {
    // The mark is looked for anywhere in the relative path, so a file inside a scratch folder
    // counts as well as the folder: one such folder holding one file gives two entries. Tests that
    // set an upper bound on the count rely on this.
    std::vector<std::string> found;
    for (const std::string& name : entriesBelow(folder)) {
        if (name.find(".part") != std::string::npos) found.push_back(name);
    }
    return found;
}
#endif

// What xbm writes for the same conversion to a plain new file of the given name.
std::string plainConversion(const std::vector<std::string>& options, const std::string& input,
                            const std::string& name) {
    // The reference file is made in a folder of its own, so it can't disturb the listings a test
    // takes of its own folder. The name matters as much as the options: its extension can choose
    // the format, and for XBM the identifiers in the text come from it.
    xbmtest::ScratchDir elsewhere;
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {input, elsewhere.path() + "/" + name});
    const xbmtest::RunResult run = runXbm(args);
    // EXPECT and not ASSERT, since an ASSERT needs a function that returns void. After a failed
    // run the caller still gets a string to compare, and the failure is already recorded here.
    EXPECT_EQ(run.status, 0) << joined(args) << ": " << run.err;
    return readFile(elsewhere.path() + "/" + name);
}

// Which of these variables names the temporary folder depends on the system, so all three are set
// alike. A test can then list that folder to see whether the program left a copy or a scratch
// there.
xbmtest::RunOptions inTemporary(const std::string& folder) {
    xbmtest::RunOptions options;
    options.environment = {{"TMPDIR", folder}, {"TMP", folder}, {"TEMP", folder}};
    return options;
}

// --- standard input and output --------------------------------------------------------------

TEST(StandardStreams, DashWritesStandardOutput) {
    // A case passes when standard output holds the same bytes as a file written with the same
    // options, with no file made in the working folder.
    struct Case {
        std::vector<std::string> options;
        const char* plain;      // the plain file written with the same options, to compare
        const char* firstLine;  // or null
    };
    // For XBM the name to compare with has to yield the identifiers standard output is expected to
    // have. Without --name these start with "image", so the reference file is called image; with
    // --name icon it is called icon.
    const Case cases[] = {
        {{"--to", "pbm"}, "x.pbm", nullptr},
        {{"--to", "png"}, "x.png", nullptr},
        {{"--to", "ppm", "--plain"}, "x.ppm", nullptr},
        {{"--to", "xbm"}, "image", "#define image_width 48 \n"},
        {{"--to", "xbm", "--name", "icon"}, "icon", "#define icon_width 48 \n"},
        {{"--to", "xbm", "--scale", "2", "--name", "_Big2"}, "_Big2", "#define _Big2_width 96 \n"},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        xbmtest::ScratchDir captured;  // as written: Windows would read text as text
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {kSmiley, "-"});
        xbmtest::RunOptions options;
        // The program runs in an empty folder while its output is captured in another one. A "-"
        // taken for a file name would therefore show up in the listing at the end.
        options.cwd = dir.path();
        options.output = captured.path() + "/out";
        xbmtest::RunResult run = runXbmWith(args, options);
        ASSERT_EQ(run.status, 0) << joined(args) << ": " << run.err;
        run.out = readFile(options.output);
        std::vector<std::string> plainOptions;
        // Takes --name and its value out of the options, since the reference file gets its
        // identifiers from its file name. The value is recognised by being equal to c.plain:
        // {"--scale", "2", "--name", "_Big2"} with plain "_Big2" leaves {"--scale", "2"}. A new
        // case with --name needs the same word in both places, or the value would stay behind as a
        // stray argument.
        for (const std::string& option : c.options) {
            if (option != "--name" && option != c.plain) plainOptions.push_back(option);
        }
        EXPECT_EQ(run.out, plainConversion(plainOptions, kSmiley, c.plain)) << joined(args);
        if (c.firstLine != nullptr) {
            // With no newline in the output, find() gives npos, and npos + 1 wraps to 0. The left
            // side is then empty and the comparison fails instead of passing by accident.
            EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.firstLine) << joined(args);
        }
        EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{})
            << joined(args) << ": made a file";
    }
}

// The file name has a space in it, so it could not serve as a C identifier as it stands. The text
// must use the name given by --name instead, and the pixels must still be those of the source.
TEST(StandardStreams, NameSetsTheIdentifiersOfAFile) {
    xbmtest::ScratchDir dir;
    const std::string out = dir.path() + "/some file.xbm";
    const auto run = runXbm({"convert", "--name", "logo", kSmiley, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = readFile(out);
    // rfind() with position 0 can match at the very start and nowhere else, so a result of 0 means
    // that the text begins with these lines.
    EXPECT_EQ(
        text.rfind(
            "#define logo_width 48 \n#define logo_height 48 \nstatic unsigned char logo_bits[] = {",
            0),
        0u)
        << text.substr(0, 120);
    EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), out),
              xbmtest::readXbm(xbmtest::module(), kSmiley));
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"some file.xbm"});
}

// Each of these is a mistake in the command line, not in a picture, so the expected status is 2
// with the usage text on standard error and nothing on standard output. They cover "-" without a
// format, --name for a target that is not XBM or for a whole output folder, and names that are no
// identifier, empty or too long.
TEST(StandardStreams, WrongUsesOfDashAndNameExitTwo) {
    xbmtest::ScratchDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"convert", kSmiley, "-"},
        {"convert", "--name", "icon", kSmiley, dir.path() + "/o.png"},
        {"convert", "--name", "icon", "--to", "pbm", kSmiley, "-"},
        {"convert", "--name", "an-icon", kSmiley, dir.path() + "/o.xbm"},
        {"convert", "--name", "an icon", kSmiley, dir.path() + "/o.xbm"},
        {"convert", "--name=", kSmiley, dir.path() + "/o.xbm"},
        {"convert", "--name", std::string(222, 'x'), kSmiley, dir.path() + "/o.xbm"},
        {"convert", "--name", "1" + std::string(220, 'x'), kSmiley, dir.path() + "/o.xbm"},
        {"convert", "--name", "icon", "--to", "xbm", "--out-dir", dir.path() + "/out", kSmiley},
    };
    for (const auto& args : cases) {
        const xbmtest::RunResult run = runXbm(args, dir.path());
        EXPECT_EQ(run.status, 2) << joined(args) << ": " << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.out, "") << joined(args);
    }
    // The folder is checked before the last conversion, which is meant to succeed and leaves o.xbm
    // there. It tries the length limit from its accepted side, where the 222 characters above are
    // refused.
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{});
    // The longest name the module takes.
    const auto longest = runXbm({"convert", "--name", std::string(FLT_IDENTIFIER_MAX, 'x'), kSmiley,
                                 dir.path() + "/o.xbm"});
    EXPECT_EQ(longest.status, 0) << longest.err;
}

// The same pixels in every format xbm reads, as files to hand over on standard input.
struct StdinInput {
    const char* what;
    std::string bytes;
};

// The files are made in the caller's folder but handed back as bytes, so the result does not
// depend on them afterwards. The PNG is made by the program itself from the XBM text.
std::vector<StdinInput> stdinInputs(const xbmtest::ScratchDir& dir) {
    // Tests build the picture they expect with the same three arguments, so a change here has to
    // be made there too. A width of 37 is no multiple of 8: a raw PBM row takes 5 bytes, of which
    // the last 3 bits are padding.
    const Pixels picture = xbmtest::pattern(37, 21, 5);
    const std::string xbm = dir.write("made.xbm", xbmtest::xbmText(picture, "made"));
    const std::string png = dir.path() + "/made.png";
    EXPECT_EQ(runXbm({"convert", xbm, png}).status, 0);
    std::string plainPgm = "P2\n37 21\n255\n";
    // PGM counts brightness, the reverse of a bitmap's black bit: a black pixel becomes 0 and a
    // white one the maximum, 255.
    for (const uint8_t black : picture.black) plainPgm += black != 0 ? "0 " : "255 ";
    return {
        {"raw PBM", xbmtest::pbmBytes(picture)},
        {"plain PGM", plainPgm},
        {"PNG", readFile(png)},
        {"XBM", readFile(xbm)},
    };
}

// Here standard input is a regular file, which a program could seek in or read again. The test
// with a pipe, further down, takes that possibility away.
TEST(StandardStreams, DashReadsStandardInputOfEveryFormat) {
    xbmtest::ScratchDir made;
    const std::string want = xbmtest::pbmBytes(xbmtest::pattern(37, 21, 5));
    for (const StdinInput& input : stdinInputs(made)) {
        xbmtest::ScratchDir dir;
        xbmtest::ScratchDir tmp;
        const std::string in = dir.write("in.bin", input.bytes);
        xbmtest::RunOptions options = inTemporary(tmp.path());
        // The same options serve the conversion and the view below, so both runs read the input
        // from its start and keep their temporary copies in tmp.
        options.input = in;
        const auto run = runXbmWith({"convert", "-", dir.path() + "/out.pbm"}, options);
        ASSERT_EQ(run.status, 0) << input.what << ": " << run.err;
        EXPECT_EQ(readFile(dir.path() + "/out.pbm"), want) << input.what;
        EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{})
            << input.what << ": the copy stays";

        const auto drawn = runXbmWith({"view", "--width", "40", "-"}, options);
        EXPECT_EQ(drawn.status, 0) << input.what << ": " << drawn.err;
        // Drawing from standard input must give the same text as drawing the file by its path.
        EXPECT_EQ(drawn.out, runXbm({"view", "--width", "40", in}).out) << input.what;
    }
    // A refusal names standard input, and the copy goes too.
    xbmtest::ScratchDir tmp;
    const std::string text = readFile(kSmiley);
    xbmtest::RunOptions options = inTemporary(tmp.path());
    // Half of the XBM text breaks off in the middle of the picture. That is a fault of the input,
    // hence status 1 and not 2, and no output file may be left.
    options.input = made.write("cut.xbm", text.substr(0, text.size() / 2));
    const auto cut = runXbmWith({"convert", "-", made.path() + "/cut.pbm"}, options);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err.rfind("xbm: standard input: ", 0), 0u) << cut.err;
    EXPECT_FALSE(fs::exists(made.path() + "/cut.pbm"));
    EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{});
}

// --- write-protected files (Windows: the read-only attribute) -------------------------------

TEST(Metadata, AWriteProtectedFileIsReplacedOnlyWithForce) {
    // Each case runs twice on the same read-only file. Without --force the file, its folder and
    // its bytes stay as they were; with it the bytes are replaced, but the file remains
    // write-protected.
    struct Case {
        const char* target;
        const char* through;  // a link to the target, written instead (POSIX), or null
    };
    const Case cases[] = {
        {"out.png", nullptr},
        {"out.xbm", nullptr},
#ifndef _WIN32
        {"out.pbm", "link.pbm"},
#endif
    };
#ifdef _WIN32
    const std::string& input = kSmiley;
#else
    // Nobody reads it, wherever the checkout lies.
    const std::string input = xbmtest::copyForAnyUser(kSmiley);
#endif
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        xbmtest::RunOptions options;
#ifndef _WIN32
        // A program run as root may write any file; nobody may not.
        options.asNobody = true;
        // These are the ids the target will belong to. An ordinary user keeps their own, and chown
        // to those changes nothing; for root they are replaced by the ids of nobody, the user the
        // program is then run as.
        uint32_t uid = ::geteuid();
        uint32_t gid = ::getegid();
        if (uid == 0) {
            ASSERT_TRUE(xbmtest::nobodyIds(uid, gid));
        }
        // The program makes its output beside the target before it replaces it, so nobody needs to
        // be able to write in this folder. What the test is after is the missing write permission
        // of the file, not of the folder.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
#endif
        const std::string previous = "the previous file\n";
        const std::string target = dir.write(c.target, previous);
        std::string given = target;
#ifndef _WIN32
        ASSERT_EQ(::chown(target.c_str(), uid, gid), 0);
        if (c.through != nullptr) {
            given = dir.path() + "/" + c.through;
            ASSERT_EQ(::symlink(c.target, given.c_str()), 0);
        }
#endif
        // Sets mode 0444 as the last step of the preparation, after the contents have been written
        // and the owner changed. The listing that follows is the state both runs have to keep.
        fs::permissions(xbmtest::fsPath(target),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const std::vector<std::string> before = xbmtest::listTree(dir.path());

        const auto refused = runXbmWith({"convert", input, given}, options);
        EXPECT_EQ(refused.status, 1) << c.target;
        EXPECT_NE(refused.err.find("write-protected"), std::string::npos)
            << c.target << ": " << refused.err;
        EXPECT_EQ(readFile(target), previous) << c.target;
        EXPECT_EQ(xbmtest::listTree(dir.path()), before) << c.target;

        const auto forced = runXbmWith({"convert", "--force", input, given}, options);
        EXPECT_EQ(forced.status, 0) << c.target << ": " << forced.err;
        // The format follows from the name given on the command line, so for the link the
        // reference is made under the link's name.
        const std::string name = c.through != nullptr ? c.through : c.target;
        EXPECT_EQ(readFile(target), plainConversion({}, kSmiley, name)) << c.target;
        EXPECT_EQ(xbmtest::listTree(dir.path()), before) << c.target;
        const fs::perms perms = fs::status(xbmtest::fsPath(target)).permissions();
        // This much holds on every system. The exact mode 0444 is compared on POSIX alone, where
        // group and others have bits of their own.
        EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none)
            << c.target << ": no longer write-protected";
#ifndef _WIN32
        EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
            << c.target;
#endif
        // Windows refuses to delete a file with the read-only attribute, so write permission is
        // given back before the scratch folder goes.
        fs::permissions(xbmtest::fsPath(target), fs::perms::owner_write, fs::perm_options::add);
    }
}

#ifndef _WIN32
// --- targets that are no plain file ----------------------------------------------------------

bool isRoot() { return ::geteuid() == 0; }

// lstat does not follow links, so a link reports itself and not what it leads to. A missing entry
// gives 0, which equals none of the types the tests compare with, so a vanished file fails the
// comparison.
mode_t typeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

std::string linkText(const std::string& path) {
    std::string text(4096, '\0');
    // readlink writes no terminating zero and cuts a longer text without a word, so the length
    // comes from its result. An error gives an empty string, which no link in these tests holds.
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    return n < 0 ? std::string() : text.substr(0, static_cast<size_t>(n));
}

// Whatever is there to read now, without waiting for more.
std::string drain(int fd) {
    // Reads until read() returns 0, when the writing side is closed, or a negative value, which on
    // a non-blocking descriptor also means that nothing is waiting. Call it after the program has
    // ended, or the result may be a part of the output.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// The reading end of a FIFO or a listening socket, open before the program starts, so that it
// never waits for a reader and the test never waits for a writer.
class Reader {
public:
    // Makes the FIFO or the socket as well as opening it, so the path must not exist yet. The
    // checks are EXPECTs because an ASSERT returns from its function, which a constructor does not
    // allow.
    Reader(mode_t kind, const std::string& path) : kind_(kind) {
        if (kind == S_IFIFO) {
            EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
            // With O_NONBLOCK the reading end opens at once even though nobody writes yet. A
            // blocking open would wait for the program, which has not been started.
            fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path is a small fixed array, 108 bytes on Linux. The path must be strictly
            // shorter, so that the zeroed structure still ends it with a zero after the copy.
            EXPECT_LT(path.size(), sizeof address.sun_path) << path;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
                << path;
            // Once the socket listens, the kernel completes a connection and holds its data
            // without an accept. The program can therefore connect, write and leave before the
            // test looks.
            EXPECT_EQ(::listen(fd_, 4), 0) << path;
        }
        EXPECT_GE(fd_, 0) << path;
    }
    ~Reader() { close(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // What the program wrote, once it has ended.
    std::string written() const {
        // Nobody reads while the program runs, so the whole output has to fit in the pipe, 65536
        // bytes by default on Linux. With a bigger picture the program would wait for a reader
        // that comes only after it has ended.
        if (kind_ == S_IFIFO) return drain(fd_);
        // The listening socket does not block, so a program that never connected shows at once,
        // and the text returned then tells it apart from one that connected and wrote nothing. On
        // Linux the accepted descriptor does not inherit that flag; draining it still ends, as the
        // program's side is closed by then.
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return "(no connection)";
        const std::string bytes = drain(connection);
        ::close(connection);
        return bytes;
    }
    // Resets the descriptor so that a second call does nothing. A test may close the reader early
    // to break the pipe, and the destructor calls this again; without the reset it could close a
    // number that had been reused meanwhile.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    mode_t kind_;
    int fd_ = -1;
};

// The program has to write into what is there. If it staged a file and renamed it over the target,
// the FIFO or socket would become a regular file and the reader would get nothing.
TEST(SpecialTargets, FifosAndSocketsAreWrittenIntoAndStay) {
    struct Case {
        const char* what;
        mode_t kind;
        const char* name;
        std::vector<std::string> options;
        bool throughLink;
    };
    const Case cases[] = {
        {"a FIFO, PNG by its name", S_IFIFO, "f.png", {}, false},
        {"a FIFO, XBM by its name", S_IFIFO, "f.xbm", {}, false},
        {"a FIFO, PBM by --to", S_IFIFO, "fifo", {"--to", "pbm"}, false},
        {"a link to a FIFO", S_IFIFO, "l.xbm", {}, true},
        {"a socket, PNG", S_IFSOCK, "s.png", {}, false},
        {"a socket, XBM", S_IFSOCK, "s.xbm", {}, false},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        // With a link the FIFO is called "stream" and the link takes the case's name, so the
        // format comes from the link: l.xbm gives XBM although "stream" has no extension.
        const std::string stream = dir.path() + "/" + (c.throughLink ? "stream" : c.name);
        const Reader reader(c.kind, stream);
        const std::string target = dir.path() + "/" + c.name;
        if (c.throughLink) {
            ASSERT_EQ(::symlink("stream", target.c_str()), 0);
        }
        // Taken after the FIFO or socket and the link are in place, so any difference after the
        // run is something the program added or removed.
        const std::vector<std::string> before = entriesBelow(dir.path());
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {kSmiley, target});
        const auto run = runXbm(args);
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(typeOf(stream), c.kind) << c.what << ": replaced";
        if (c.throughLink) {
            EXPECT_EQ(typeOf(target), mode_t{S_IFLNK}) << c.what;
            EXPECT_EQ(linkText(target), "stream") << c.what;
        }
        EXPECT_EQ(entriesBelow(dir.path()), before) << c.what;
        EXPECT_EQ(reader.written(), plainConversion(c.options, kSmiley, c.name)) << c.what;
    }
}

// /dev/stdout and its kin name a descriptor that may be open on anything, a file appended to
// among them: it is written through, never reopened or replaced.
TEST(SpecialTargets, ANameOfADescriptorWritesThroughIt) {
    // Standard output is a file opened for appending that already has a line in it. Right
    // behaviour leaves that line, adds the conversion after it and keeps the same file; reopening
    // by name could cut it short, and a rename would put another file in its place.
    struct Case {
        const char* target;  // "@" stands for the scratch folder
        const char* link;    // made in the scratch folder to lead there, or null
        std::vector<std::string> options;
        const char* plain;
    };
    const Case cases[] = {
        {"/proc/self/fd/1", nullptr, {"--to", "pbm"}, "x.pbm"},
        {"/dev/fd/1", nullptr, {"--to", "png"}, "x.png"},
        {"@/out.pbm", "/proc/self/fd/1", {}, "x.pbm"},
        {"@/out.xbm", "/dev/fd/1", {"--name", "out"}, "out.xbm"},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        std::string target = c.target;
        if (target.starts_with("@")) target = dir.path() + target.substr(1);
        // The link is resolved by the program, so "self" in /proc/self/fd/1 means the program and
        // leads to its own standard output, not the test's.
        if (c.link != nullptr) {
            ASSERT_EQ(::symlink(c.link, target.c_str()), 0);
        }
        const std::string previous = "appended to\n";
        const std::string captured = dir.write("captured", previous);
        // The inode number tells whether the file is still the same one. Its contents alone would
        // not show a copy that had been renamed into place.
        struct stat before {};
        ASSERT_EQ(::stat(captured.c_str(), &before), 0);
        xbmtest::RunOptions options;
        options.output = captured;
        options.appendOutput = true;
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {kSmiley, target});
        const auto run = runXbmWith(args, options);
        EXPECT_EQ(run.status, 0) << c.target << ": " << run.err;
        struct stat after {};
        ASSERT_EQ(::stat(captured.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.target << ": replaced";
        std::vector<std::string> plainOptions = c.options;
        // The case with --name out is compared with a file called out.xbm, which has the same
        // identifiers by its name, so its two options are dropped. The other option lists begin
        // with --to and stay as they are.
        if (plainOptions.size() == 2 && plainOptions[0] == "--name") plainOptions.clear();
        // Compared inside EXPECT_TRUE so that a failure does not print two binary pictures.
        EXPECT_TRUE(readFile(captured) ==
                    previous + plainConversion(plainOptions, kSmiley, c.plain))
            << c.target << ": not appended";
        if (c.link != nullptr) {
            EXPECT_EQ(linkText(target), c.link) << c.target;
        }
        EXPECT_EQ(scratchIn(dir.path()), std::vector<std::string>{}) << c.target;
    }
}

// The program must open the device and write to it. Replacing it would leave a regular file under
// the device's name, which the type and device number checked below would show.
TEST(SpecialTargets, ACharacterDeviceIsWrittenIntoAndStays) {
    if (!isRoot()) GTEST_SKIP() << "making a device node needs root";
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"null", {"--to", "pbm"}}, {"null.xbm", {}}, {"null.png", {}}};
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        xbmtest::ScratchDir tmp;
        const std::string device = dir.path() + "/" + c.name;
        // The node lies in the scratch folder but has the numbers of the null device, 1 and 3 on
        // Linux. If the program did replace it, the system's own /dev/null would be untouched.
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {kSmiley, device});
        const auto run = runXbmWith(args, inTemporary(tmp.path()));
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        struct stat st {};
        ASSERT_EQ(::lstat(device.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.name << ": replaced";
        EXPECT_EQ(st.st_rdev, makedev(1, 3)) << c.name;
        EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{c.name}) << c.name;
        EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{}) << c.name;
    }
}

// Writing to a link has to change the file at the end of the chain and leave the links alone,
// whether or not that file exists yet. An existing file keeps its mode as well.
TEST(SpecialTargets, ALinkIsWrittenThroughAndStays) {
    struct Link {
        const char* name;
        std::string text;  // "@" stands for the scratch folder
    };
    struct Case {
        const char* what;
        std::vector<Link> links;  // the first is the one written to
        const char* file;         // where they lead, below the scratch folder
        bool exists;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"to a file beside it", {{"l.png", "real.png"}}, "real.png", true, {}},
        {"to a file in another folder", {{"l.xbm", "sub/real.xbm"}}, "sub/real.xbm", true, {}},
        {"by an absolute path", {{"a.pbm", "@/sub/abs.pbm"}}, "sub/abs.pbm", true, {}},
        {"through a chain of links",
         {{"c.xbm", "sub/next"}, {"sub/next", "../deep/real.x"}},
         "deep/real.x",
         true,
         {"--to", "xbm"}},
        {"to a file not made yet", {{"d.png", "sub/new.png"}}, "sub/new.png", false, {}},
        {"through a chain to a file not made yet",
         {{"e.xbm", "sub/next"}, {"sub/next", "new.xbm"}},
         "sub/new.xbm",
         false,
         {}},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        fs::create_directories(dir.path() + "/sub");
        fs::create_directories(dir.path() + "/deep");
        const std::string file = dir.path() + "/" + c.file;
        if (c.exists) {
            dir.write(c.file, "the previous file\n");
            ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        }
        // A relative link text counts from the folder the link is in: sub/next with
        // "../deep/real.x" leads to deep/real.x. Texts with "@" become absolute, since the scratch
        // folder's path is not known until the test runs.
        for (const Link& link : c.links) {
            std::string text = link.text;
            if (text.starts_with("@")) text = dir.path() + text.substr(1);
            ASSERT_EQ(::symlink(text.c_str(), (dir.path() + "/" + link.name).c_str()), 0) << c.what;
        }
        std::vector<std::string> before = entriesBelow(dir.path());
        // A file that does not exist yet is the one addition allowed. It is put at the end of the
        // list and therefore sorted in, because entriesBelow() gives sorted names.
        if (!c.exists) before.push_back(c.file);
        std::sort(before.begin(), before.end());
        const std::string target = dir.path() + "/" + c.links[0].name;
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {kSmiley, target});
        const auto run = runXbm(args);
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        for (const Link& link : c.links) {
            const std::string path = dir.path() + "/" + link.name;
            EXPECT_EQ(typeOf(path), mode_t{S_IFLNK}) << c.what << ": " << link.name << " replaced";
            std::string text = link.text;
            if (text.starts_with("@")) text = dir.path() + text.substr(1);
            EXPECT_EQ(linkText(path), text) << c.what;
        }
        EXPECT_EQ(typeOf(file), mode_t{S_IFREG}) << c.what;
        // The identifiers come from the name given.
        EXPECT_EQ(readFile(file), plainConversion(c.options, kSmiley, c.links[0].name)) << c.what;
        EXPECT_EQ(entriesBelow(dir.path()), before) << c.what;
        if (c.exists) {
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            // 0640 was set before the run and differs from the usual mode of a new file, so it
            // shows that the mode was carried over and not just set afresh.
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
        }
    }
}

// --- standard input as a stream ----------------------------------------------------------

// A PBM header that promises far more rows than the test will send.
std::string pbmStart(int rows) {
    // 20000 pixels take 2500 bytes a row, so pbmStart(100) is the header and 250000 bytes of white
    // pixels, 100 rows of 20000. As long as standard input stays open, the program has to wait for
    // the rest with its output unfinished.
    return "P4\n20000 20000\n" + std::string(static_cast<size_t>(rows) * 2500, '\0');
}

// A PBM file of 20000 x 20000 random pixels: its conversion to PNG takes long enough to be
// seen in flight.
std::string bigRandomPbm() {
    // The rows come to 2500 x 20000 = 50 million bytes. Random bits hardly compress, which keeps
    // the PNG encoder busy.
    std::string bytes = "P4\n20000 20000\n";
    const size_t header = bytes.size();
    bytes.resize(header + size_t{2500} * 20000);
    // The seed is fixed, so every run of the test works on the same picture.
    std::mt19937_64 random(20000);
    for (size_t at = header; at < bytes.size(); at += 8) {
        const uint64_t word = random();
        // The header is 15 bytes long, so the words start at an address that is not aligned for
        // them and are copied with memcpy. The minimum keeps the last copy within the string
        // should the length stop being a multiple of 8.
        std::memcpy(&bytes[at], &word, std::min<size_t>(8, bytes.size() - at));
    }
    return bytes;
}

// A pipe can't be rewound, so whatever the program reads to tell the format has to be kept for the
// decoder. The first piece is a single byte, from which the format is not yet clear: PBM and PGM
// both begin with P.
TEST(StandardStreams, DashAndDevStdinReadAPipe) {
    xbmtest::ScratchDir made;
    const std::string want = xbmtest::pbmBytes(xbmtest::pattern(37, 21, 5));
    for (const StdinInput& input : stdinInputs(made)) {
        for (const char* name : {"-", "/dev/stdin"}) {
            xbmtest::ScratchDir dir;
            xbmtest::ScratchDir tmp;
            xbmtest::StartedXbm xbm({"convert", name, dir.path() + "/out.pbm"},
                                    inTemporary(tmp.path()));
            // In two pieces, the first shorter than any header.
            xbm.feed(input.bytes.substr(0, 1));
            xbm.feed(input.bytes.substr(1));
            // Closing the pipe is what gives the program its end of file. Without it, a reader
            // that goes on to the end of its input would wait, and so would the call to wait()
            // below.
            xbm.closeInput();
            const auto run = xbm.wait();
            ASSERT_EQ(run.status, 0) << input.what << " through " << name << ": " << run.err;
            EXPECT_EQ(readFile(dir.path() + "/out.pbm"), want) << input.what << " through " << name;
            EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{})
                << input.what << " through " << name;
        }
    }
}

#ifndef _WIN32
// An input named as XBM is told by its open, which waits for nothing: a FIFO is then read as a
// blocking open would have read it, from a writer that came before the program (and has left
// by the time the program reads) or after it, and one that writes nothing gives no image.
TEST(StandardStreams, AFifoNamedAsXbmWaitsForItsWriterAndReadsIt) {
    const std::string text = readFile(kSmiley);
    const struct {
        const char* what;
        std::string bytes;
        bool converts;
    } cases[] = {{"a writer of XBM text", text, true}, {"a writer of nothing", "", false}};
    for (const auto& c : cases) {
        xbmtest::ScratchDir dir;
        const std::string fifo = dir.path() + "/in.xbm";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        // Its open waits until the program's; it writes and leaves at once.
        std::thread writer([&] {
            // A blocking open for writing returns when the FIFO gets a reader, so this thread and
            // the program meet here. It must run beside the program, since runXbm() does not
            // return until the program has ended.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            size_t done = 0;
            while (done < c.bytes.size()) {
                // A write to a pipe may take fewer bytes than offered, so the loop goes on from
                // where it stopped. For the empty case it is skipped, and the writer opens the
                // FIFO and closes it at once.
                const ssize_t n = ::write(fd, c.bytes.data() + done, c.bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        const auto run = runXbm({"convert", fifo, dir.path() + "/out.pbm"});
        // The thread uses c and fifo by reference and has to end before they go; destroying a
        // thread that was not joined would also end the test program.
        writer.join();
        if (c.converts) {
            EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
            EXPECT_EQ(readFile(dir.path() + "/out.pbm"), plainConversion({}, kSmiley, "x.pbm"))
                << c.what;
        } else {
            EXPECT_EQ(run.status, 1) << c.what;
            // The whole message is compared, so the program must name the FIFO and say nothing
            // more.
            EXPECT_EQ(run.err, "xbm: " + fifo + ": " + xbmcli::notAnImageFile() + "\n") << c.what;
            EXPECT_FALSE(fs::exists(dir.path() + "/out.pbm")) << c.what;
        }
    }
}
#endif

// Sends half of the text and leaves the pipe open, which holds the program at its temporary copy
// while the test looks at it. The second half then lets the conversion finish, so the copy's
// removal is seen after a success.
TEST(StandardStreams, TheCopyOfXbmTextIsPrivateAndGoes) {
    xbmtest::ScratchDir dir;
    xbmtest::ScratchDir tmp;
    const std::string text = readFile(kSmiley);
    xbmtest::StartedXbm xbm({"convert", "-", dir.path() + "/out.pbm"}, inTemporary(tmp.path()));
    xbm.feed(text.substr(0, text.size() / 2));
    // The text after << is evaluated only when the assertion fails, so wait() is not called on the
    // good path. On failure it collects what the program said.
    ASSERT_TRUE(xbm.waitUntil([&] { return !scratchIn(tmp.path()).empty(); })) << xbm.wait().err;
    const std::vector<std::string> copies = scratchIn(tmp.path());
    ASSERT_EQ(copies.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() + "/" + copies[0]).c_str(), &st), 0);
    // Mode 0600: what came in on standard input may be private, and the temporary folder is
    // usually shared with other users.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    xbm.feed(text.substr(text.size() / 2));
    xbm.closeInput();
    const auto run = xbm.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.path() + "/out.pbm"), plainConversion({}, kSmiley, "x.pbm"));
    EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{});
}

// --- signals and limits ----------------------------------------------------------------------

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Each route gets the start of an input and then nothing, so the signal arrives with the output
// half done. Afterwards both folders must list as before, and the two files that were there must
// keep their bytes, whether or not the route was about to replace one.
TEST(Signals, AConversionEndedBySignalLeavesNoScratch) {
    struct Route {
        const char* what;
        std::string input;  // the start of standard input; the rest never comes
        std::vector<std::string> args;
        bool inTemporary;  // where its scratch is: the temporary folder, or beside the target
    };
    const std::string text = readFile(kSmiley);
    const Route routes[] = {
        {"PBM to PNG: a scratch file", pbmStart(100), {"convert", "-", "out.png"}, false},
        {"PBM to PNG over a file", pbmStart(100), {"convert", "-", "keep.png"}, false},
        {"PBM to XBM: a scratch folder", pbmStart(100), {"convert", "-", "out.xbm"}, false},
        {"PBM to XBM over a file", pbmStart(100), {"convert", "-", "keep.xbm"}, false},
        {"XBM text, copied first",
         text.substr(0, text.size() / 2),
         {"convert", "-", "out.pbm"},
         true},
        {"PBM to XBM on standard output",
         pbmStart(100),
         {"convert", "--to", "xbm", "-", "-"},
         true},
    };
    for (const int signal : kEndingSignals) {
        for (const Route& route : routes) {
            const std::string what = std::string(route.what) + ", " + strsignal(signal);
            xbmtest::ScratchDir dir;
            xbmtest::ScratchDir tmp;
            dir.write("keep.png", "a file that stays\n");
            dir.write("keep.xbm", "another file that stays\n");
            const std::vector<std::string> before = xbmtest::listTree(dir.path());
            xbmtest::RunOptions options = inTemporary(tmp.path());
            // The targets in the routes are relative names, so they land in dir, beside the two
            // files that must stay.
            options.cwd = dir.path();
            xbmtest::StartedXbm xbm(route.args, options);
            xbm.feed(route.input);
            const std::string& where = route.inTemporary ? tmp.path() : dir.path();
            // The file being written: a scratch, or a file without a name where the system
            // makes one.
            ASSERT_TRUE(xbm.waitUntil([&] {
                // Waiting for a sign of the output matters: a signal sent earlier could end the
                // program before there was anything to clean up, and the test would pass without
                // trying it.
                return !scratchIn(where).empty() || !xbm.unnamedIn(where).empty();
            })) << what
                << ": " << xbm.wait().err;
            xbm.signal(signal);
            const auto run = xbm.wait();
            // A program ended by a signal is expected to show as 128 plus its number, as a shell
            // reports it: 130 for SIGINT, 143 for SIGTERM.
            EXPECT_EQ(run.status, 128 + signal) << what << ": " << run.err;
            EXPECT_EQ(xbmtest::listTree(dir.path()), before) << what;
            EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{}) << what;
            EXPECT_EQ(readFile(dir.path() + "/keep.png"), "a file that stays\n") << what;
            EXPECT_EQ(readFile(dir.path() + "/keep.xbm"), "another file that stays\n") << what;
        }
    }
}

// Three jobs run at once and one signal has to clean up after them all. The inputs are big enough
// for the three outputs to be open at the same moment.
TEST(Signals, EveryJobOfABatchLeavesNoScratch) {
    xbmtest::ScratchDir dir;
    fs::create_directories(dir.path() + "/in");
    const std::string big = bigRandomPbm();
    std::vector<std::string> inputs;
    for (const char* name : {"a.pbm", "b.pbm", "c.pbm"})
        inputs.push_back(dir.write(std::string("in/") + name, big));
    // PNG through a file each; XBM through the scratch folders the batch lends its jobs.
    for (const char* to : {"png", "xbm"}) {
        std::vector<std::string> args{"convert", "--to", to,          "-q",
                                      "-j",      "3",    "--out-dir", dir.path() + "/out"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        for (const int signal : kEndingSignals) {
            const std::string what = std::string(to) + ", " + strsignal(signal);
            // An earlier signal may have come after a job was done, so the folder can hold a
            // finished file. Removing it lets every round start from nothing.
            fs::remove_all(dir.path() + "/out");
            xbmtest::StartedXbm xbm(args, {});
            const auto inFlight = [&] {
                // The program makes the output folder itself, so at first it may be missing, and
                // the iterator below would throw.
                if (!fs::is_directory(dir.path() + "/out")) return false;
                size_t count = xbm.unnamedIn(dir.path() + "/out").size();
                // Looks at the top level only, so a scratch folder counts once whatever is in it.
                // Together with the unnamed files this gives one for each job in flight.
                for (const auto& entry : fs::directory_iterator(dir.path() + "/out")) {
                    if (entry.path().filename().string().ends_with(".part")) ++count;
                }
                return count == 3;
            };
            ASSERT_TRUE(xbm.waitUntil(inFlight))
                << what << ": ended before three files were in flight: " << xbm.wait().err;
            xbm.signal(signal);
            const auto run = xbm.wait();
            EXPECT_EQ(run.status, 128 + signal) << what << ": " << run.err;
            // Finished pictures are allowed to remain, so the check is for scratch names and not
            // for an empty folder.
            EXPECT_EQ(scratchIn(dir.path()), std::vector<std::string>{}) << what;
        }
    }
}

// The reader of the FIFO leaves in the middle of the conversion. The program's next write to the
// FIFO raises SIGPIPE, and its scratch in the temporary folder has to go all the same.
TEST(Signals, AClosedPipeEndsTheProgramWithoutScratch) {
    xbmtest::ScratchDir dir;
    xbmtest::ScratchDir tmp;
    const std::string fifo = dir.path() + "/f.xbm";
    Reader reader(S_IFIFO, fifo);
    // More text than the stream's buffer holds, so that the copy from the scratch folder
    // meets the closed pipe while the scratch is still there.
    const std::string pbm = xbmtest::pbmBytes(xbmtest::pattern(400, 400, 3));
    xbmtest::StartedXbm xbm({"convert", "-", fifo}, inTemporary(tmp.path()));
    // The header is 11 bytes and a row of 400 pixels takes 50, so these 20 bytes do not complete
    // even the first row. The program is held there until more comes.
    xbm.feed(pbm.substr(0, 20));  // the header and a little
    ASSERT_TRUE(xbm.waitUntil([&] { return !scratchIn(tmp.path()).empty(); })) << xbm.wait().err;
    reader.close();  // nobody reads what comes
    xbm.feed(pbm.substr(10));
    xbm.closeInput();
    const auto run = xbm.wait();
    // SIGPIPE is 13 on Linux, so the expected status is 141: the program is to end as if by the
    // signal and not with an ordinary error.
    EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
    EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(typeOf(fifo), mode_t{S_IFIFO});
}

// By default a write beyond the file size limit raises SIGXFSZ, which kills the process before it
// can tidy up. The status 1 expected here means that the program met it as a failed write: it says
// something, restores nothing it had not yet replaced, and leaves no scratch.
TEST(Limits, TheFileSizeLimitIsAFailedWrite) {
    struct Case {
        std::vector<std::string> args;  // after convert IN
        const char* target;             // the file that must be as it was, or null
    };
    const Case cases[] = {
        {{"out.xbm"}, "out.xbm"},
        {{"--plain", "out.pbm"}, "out.pbm"},
        {{"out.png"}, "out.png"},
        {{"new.xbm"}, nullptr},
        {{"--to", "pbm", "--plain", "-"}, nullptr},
        {{"--to", "xbm", "-"}, nullptr},
    };
    xbmtest::ScratchDir made;
    // Big enough to pass the limit of 8192 bytes: the raw file is 1000 rows of 125 bytes, and as
    // plain PBM it needs at least one character for each of its million pixels.
    const std::string in = made.write("in.pbm", xbmtest::pbmBytes(xbmtest::pattern(1000, 1000, 9)));
    for (const Case& c : cases) {
        std::vector<std::string> args{"convert", in};
        args.insert(args.end(), c.args.begin(), c.args.end());
        xbmtest::ScratchDir dir;
        xbmtest::ScratchDir tmp;
        const std::string previous = "the previous file\n";
        if (c.target != nullptr) dir.write(c.target, previous);
        // Standard output is a regular file too, because the limit does not apply to pipes. It is
        // made before the listing, so it belongs to the expected state.
        const std::string stdoutFile = dir.write("stdout", "");
        const std::vector<std::string> before = xbmtest::listTree(dir.path());
        xbmtest::RunOptions options = inTemporary(tmp.path());
        options.cwd = dir.path();
        options.output = stdoutFile;
        options.fileSizeLimit = 8 * 1024;
        const auto run = runXbmWith(args, options);
        EXPECT_EQ(run.status, 1) << joined(args) << ": " << run.err;
        EXPECT_EQ(run.err.rfind("xbm: ", 0), 0u) << joined(args) << ": no word";
        if (c.target != nullptr) {
            // The target must still hold its short old text. Had the program written into it
            // directly, the limit would have left a truncated picture there.
            EXPECT_TRUE(readFile(dir.path() + "/" + c.target) == previous)
                << joined(args) << ": replaced";
        }
        EXPECT_EQ(xbmtest::listTree(dir.path()), before) << joined(args);
        EXPECT_EQ(xbmtest::listTree(tmp.path()), std::vector<std::string>{}) << joined(args);
    }
}

// --- standard output that cannot be written --------------------------------------------------

TEST(OutputErrors, AFailedWriteToStandardOutputIsReportedOnce) {
    // Each of these writes something to standard output, down to the help texts and the version.
    // Short output can sit in the stream's buffer until the very end, so the failure may not
    // appear before the last flush, and the program has to check that as well.
    const std::vector<std::vector<std::string>> cases = {
        {"info", kSmiley},
        {"info", "--json", kSmiley},
        {"info", kSmiley, "missing.xbm"},
        {"view", kSmiley},
        {"view", "--width", "20", kSmiley},
        {"convert", "--to", "pbm", kSmiley, "-"},
        {"convert", "--to", "png", kSmiley, "-"},
        {"convert", "--to", "xbm", kSmiley, "-"},
        {"convert", "--to", "pbm", "--out-dir", "out", kSmiley},
        {"--help"},
        {"--version"},
        {"help", "convert"},
        {"view", "--help"},
    };
    for (const auto& args : cases) {
        xbmtest::ScratchDir dir;
        xbmtest::RunOptions options;
        options.cwd = dir.path();
        // /dev/full is a Linux device on which every write fails with ENOSPC, whose message is the
        // text looked for below.
        options.output = "/dev/full";
        const auto run = runXbmWith(args, options);
        EXPECT_EQ(run.status, 1) << joined(args) << ": " << run.err;
        const std::string words = "No space left on device";
        const size_t at = run.err.find(words);
        EXPECT_NE(at, std::string::npos) << joined(args) << ": " << run.err;
        // The second search starts one character after the first hit, so it finds a repeated
        // message. If there was no first hit, at + 1 wraps to 0 and this check passes, leaving the
        // failure to the one above.
        EXPECT_EQ(run.err.find(words, at + 1), std::string::npos)
            << joined(args) << ": said twice: " << run.err;
        EXPECT_EQ(scratchIn(dir.path()), std::vector<std::string>{}) << joined(args);
        // "-" must not have been taken for a file name once writing to standard output had failed.
        EXPECT_FALSE(fs::exists(dir.path() + "/-")) << joined(args);
    }
}

// --- owner, group and permissions --------------------------------------------------------

TEST(Metadata, AReplacedFileKeepsModeOwnerAndGroupButNoSetIdBits) {
    // A replaced file is really a new one, so its mode, owner and group have to be carried over on
    // purpose. Root can give files away, so the old file then belongs to nobody, and an owner that
    // was not carried over would show.
    uint32_t owner = ::geteuid();
    uint32_t group = ::getegid();
    if (isRoot()) {
        ASSERT_TRUE(xbmtest::nobodyIds(owner, group));
    }
    const mode_t modes[] = {0600, 0640, 0604, 0751, 04755, 02755, 06775, 01644};
    for (const char* name : {"out.png", "out.xbm", "out.pbm"}) {
        for (const mode_t mode : modes) {
            xbmtest::ScratchDir dir;
            const std::string target = dir.write(name, "old");
            ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
            // The mode is set after the owner, because changing the owner can clear the
            // set-user-id and set-group-id bits.
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            const auto run = runXbm({"convert", kSmiley, target});
            ASSERT_EQ(run.status, 0) << name << " " << std::oct << mode << ": " << run.err;
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            // The mask 01777 keeps the permissions and the sticky bit and drops 04000 and 02000:
            // 04755 must come out as 0755 and 06775 as 0775, while 01644 stays 01644. New contents
            // must not inherit the right to run as the file's owner.
            EXPECT_EQ(st.st_mode & 07777, mode & 01777) << name << " " << std::oct << mode;
            EXPECT_EQ(st.st_uid, owner) << name << " " << std::oct << mode;
            EXPECT_EQ(st.st_gid, group) << name << " " << std::oct << mode;
            EXPECT_NE(readFile(target), "old") << name;
        }
    }
}

// Looks at the output while it is still being written. If its mode were tightened only at the end,
// others could read a private picture in the meantime, which a look at the finished file would not
// reveal.
TEST(Metadata, TheScratchHasTheFinalModeFromTheStart) {
    uint32_t owner = ::geteuid();
    uint32_t group = ::getegid();
    if (isRoot()) {
        ASSERT_TRUE(xbmtest::nobodyIds(owner, group));
    }
    struct Case {
        const char* target;
        mode_t mode;
        mode_t scratchMode;  // of the scratch file, or of the scratch folder for XBM
        bool folder;
        bool fromStandardInput;  // rows that never come, rather than a big file
    };
    const Case cases[] = {
        // Rows that never come hold every conversion at its scratch, however loaded the
        // machine: a big file could be done, or not yet begun, when the test looks.
        {"out.png", 0600, 0600, false, true},
        {"out.pgm", 0640, 0640, false, true},
        {"out.png", 0604, 0604, false, true},
        {"out.pbm", 0600, 0600, false, true},
        // The module's file too, made unnamed in the target's folder and lent to its save.
        {"out.xbm", 0644, 0644, false, true},
    };
    xbmtest::ScratchDir made;
    const std::string big = made.write("big.pbm", bigRandomPbm());
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        const std::string target = dir.write(c.target, "old");
        ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        xbmtest::StartedXbm xbm({"convert", c.fromStandardInput ? "-" : big, target}, {});
        if (c.fromStandardInput) xbm.feed(pbmStart(100));
        std::string scratch;
        bool unnamed = false;  // followed from the program's descriptor
        // The condition is tried repeatedly and also records what it found. A scratch with a name
        // is preferred; without one, the path is that of the program's open descriptor.
        ASSERT_TRUE(xbm.waitUntil([&] {
            const std::vector<std::string> found = scratchIn(dir.path());
            const std::vector<std::string> open = xbm.unnamedIn(dir.path());
            if (found.empty() && open.empty()) return false;
            unnamed = found.empty();
            scratch = unnamed ? open[0] : dir.path() + "/" + found[0];
            return true;
        })) << c.target
            << ": ended before its scratch was seen: " << xbm.wait().err;
        struct stat st {};
        // An unnamed file is reached through a link to the descriptor, so stat has to follow it,
        // while lstat looks at a named scratch itself. It is done before the signal, since both
        // kinds vanish with the program, and its result is asserted after wait(), so that the
        // program is not left running.
        const bool seen =
            (unnamed ? ::stat(scratch.c_str(), &st) : ::lstat(scratch.c_str(), &st)) == 0;
        xbm.signal(SIGTERM);
        const auto run = xbm.wait();
        ASSERT_TRUE(seen) << c.target;
        EXPECT_EQ(S_ISDIR(st.st_mode), c.folder) << c.target;
        EXPECT_EQ(st.st_mode & 07777, c.scratchMode) << c.target << " " << std::oct << c.mode;
        if (!c.folder) {
            EXPECT_EQ(st.st_uid, owner) << c.target;
            EXPECT_EQ(st.st_gid, group) << c.target;
        }
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
        // The old target is the only entry left: neither the scratch nor a second file remains.
        EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{c.target}) << c.target;
    }
}

// --- unnamed files, and the scratch names where the system makes none ----------------------

// How the program stages a file: through an unnamed file as the system makes it, or with
// open() refusing O_TMPFILE (the errno given) as a file system or a kernel without it does.
struct Staging {
    const char* what;
    int refusal;  // 0: as the system does
};
// A program that knew just one of these errors would give up where another system reports a
// different one. In each case it has to fall back on a scratch with a name.
const Staging kStagings[] = {
    {"unnamed files", 0},
    {"refused with EOPNOTSUPP", EOPNOTSUPP},
    {"refused with EISDIR", EISDIR},
    {"refused with EINVAL", EINVAL},
};

// The refusal is set in the environment of the program under test, so the test process itself
// still opens unnamed files as the system allows.
xbmtest::RunOptions stagedBy(const Staging& staging, const std::string& cwd) {
    xbmtest::RunOptions options;
    options.cwd = cwd;
    if (staging.refusal != 0) {
        // Preloaded ahead of a sanitizer's runtime, which would refuse to start so.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The errno travels as a decimal number in a variable. AddressSanitizer insists on being
        // first among the loaded libraries, so that check is turned off; the option is added after
        // a colon, which keeps any options already set.
        options.environment = {{"LD_PRELOAD", XBM_REFUSE_TMPFILE},
                               {"XBM_TEST_REFUSE_TMPFILE", std::to_string(staging.refusal)},
                               {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                    ":verify_asan_link_order=0"}};
    }
    return options;
}

// Whether the program can make an unnamed file in the folder as the system stands.
bool unnamedFilesIn(const std::string& folder, const Staging& staging) {
    // The refusal is decided first, because the probe below runs in the test process, which has no
    // preloaded library and might succeed where the program would be refused.
    if (staging.refusal != 0) return false;
    // Support depends on the file system as well as the kernel, so the probe is made in the very
    // folder the program will use. The file disappears when its descriptor is closed.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// For each way of staging, target and signal, the test first waits until the output is open,
// checks which form it has, then ends the program and expects the folder as it was before.
TEST(Staging, AFileInFlightIsUnnamedOrAScratchAndAnEndingSignalLeavesNeither) {
    struct Case {
        const char* target;
        bool exists;
    };
    // XBM in the module's layout as well: the module's save writes into the unnamed file it is
    // lent, and no scratch folder is made; only without unnamed files does it write in one.
    const Case cases[] = {
        {"out.png", false}, {"out.pbm", true}, {"out.xbm", false}, {"out.xbm", true}};
    for (const Staging& staging : kStagings) {
        for (const Case& c : cases) {
            // SIGKILL gives the program no chance to clean up. An unnamed file still goes, because
            // the kernel frees it when the last descriptor is closed.
            for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
                xbmtest::ScratchDir dir;
                const bool unnamed = unnamedFilesIn(dir.path(), staging);
                // Only a file that has no name goes by itself when the program cannot clean up.
                if (signal == SIGKILL && !unnamed) continue;
                const std::string what =
                    std::string(staging.what) + ", " + c.target + ", " + strsignal(signal);
                if (c.exists) dir.write(c.target, "the file that stays\n");
                const std::vector<std::string> before = xbmtest::listTree(dir.path());
                xbmtest::StartedXbm xbm({"convert", "-", c.target}, stagedBy(staging, dir.path()));
                xbm.feed(pbmStart(100));
                ASSERT_TRUE(xbm.waitUntil([&] {
                    return unnamed ? !xbm.unnamedIn(dir.path()).empty()
                                   : !scratchIn(dir.path()).empty();
                })) << what
                    << ": ended before its file was seen: " << xbm.wait().err;
                if (unnamed) {
                    // While the file is being written, the folder must not show it at all, not
                    // even under a scratch name.
                    EXPECT_EQ(xbmtest::listTree(dir.path()), before) << what << ": a name seen";
                } else {
                    EXPECT_EQ(xbm.unnamedIn(dir.path()), std::vector<std::string>{}) << what;
                    // The module's scratch folder, and its file in it once it is made.
                    const size_t most = std::string_view(c.target).ends_with(".xbm") ? 2 : 1;
                    EXPECT_GE(scratchIn(dir.path()).size(), 1u) << what;
                    // For XBM the bound is 2, since scratchIn() also counts a file whose path
                    // leads through the scratch folder. The other formats have one scratch file.
                    EXPECT_LE(scratchIn(dir.path()).size(), most) << what;
                }
                xbm.signal(signal);
                const auto run = xbm.wait();
                EXPECT_EQ(run.status, 128 + signal) << what << ": " << run.err;
                EXPECT_EQ(xbmtest::listTree(dir.path()), before) << what;
                if (c.exists) {
                    EXPECT_EQ(readFile(dir.path() + "/" + c.target), "the file that stays\n")
                        << what;
                }
            }
        }
    }
}

// Runs the same four situations for every way of staging and three formats, so the fallback with a
// scratch name is held to the same results as the unnamed file.
TEST(Staging, EveryWayOfStagingKeepsTheGuarantees) {
    uint32_t owner = ::geteuid();
    uint32_t group = ::getegid();
    if (isRoot()) {
        ASSERT_TRUE(xbmtest::nobodyIds(owner, group));
    }
    // A row of 100 pixels takes 13 bytes and the header 11, so the whole file has 1311 bytes. The
    // first 700 hold the header and exactly 53 rows: the picture starts well and fails in the
    // middle, after output has begun.
    const std::string cutShort = xbmtest::pbmBytes(xbmtest::pattern(100, 100, 5)).substr(0, 700);
    for (const Staging& staging : kStagings) {
        // XBM's bytes, the module's save lent an unnamed file, are those it writes by name in
        // a scratch folder where there is none.
        for (const char* target : {"out.pbm", "out.png", "out.xbm"}) {
            const std::string what = std::string(staging.what) + ", " + target;
            // The reference is made without the preloaded library, so the bytes are also compared
            // between one way of staging and another.
            const std::string want = plainConversion({}, kSmiley, target);
            {  // a new file
                xbmtest::ScratchDir dir;
                const auto run =
                    runXbmWith({"convert", kSmiley, target}, stagedBy(staging, dir.path()));
                EXPECT_EQ(run.status, 0) << what << ": " << run.err;
                EXPECT_EQ(readFile(dir.path() + "/" + target), want) << what;
                EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{target}) << what;
            }
            {  // a replaced file keeps its owner, group and permissions
                xbmtest::ScratchDir dir;
                const std::string path = dir.write(target, "old");
                ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
                ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
                const auto run =
                    runXbmWith({"convert", kSmiley, target}, stagedBy(staging, dir.path()));
                EXPECT_EQ(run.status, 0) << what << ": " << run.err;
                struct stat st {};
                ASSERT_EQ(::stat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, mode_t{0640}) << what;
                EXPECT_EQ(st.st_uid, owner) << what;
                EXPECT_EQ(st.st_gid, group) << what;
                EXPECT_EQ(readFile(path), want) << what;
                EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{target}) << what;
            }
            {  // a link is written through and stays
                xbmtest::ScratchDir dir;
                const std::string real = dir.write("real.bin", "old");
                // The link has the name with the extension and real.bin does not, so the format
                // can come only from the name given.
                ASSERT_EQ(::symlink("real.bin", (dir.path() + "/" + target).c_str()), 0);
                const auto run =
                    runXbmWith({"convert", kSmiley, target}, stagedBy(staging, dir.path()));
                EXPECT_EQ(run.status, 0) << what << ": " << run.err;
                EXPECT_EQ(linkText(dir.path() + "/" + target), "real.bin") << what;
                EXPECT_EQ(readFile(real), want) << what;
                // The expected names are in sorted order, as entriesBelow() returns them: "out"
                // comes before "real.bin" for every target.
                EXPECT_EQ(entriesBelow(dir.path()), (std::vector<std::string>{target, "real.bin"}))
                    << what;
            }
            for (const bool exists : {false, true}) {  // a failed conversion leaves what was
                xbmtest::ScratchDir dir;
                const std::string in = dir.write("in.pbm", cutShort);
                if (exists) dir.write(target, "old");
                const std::vector<std::string> before = xbmtest::listTree(dir.path());
                const auto run = runXbmWith({"convert", in, target}, stagedBy(staging, dir.path()));
                EXPECT_EQ(run.status, 1) << what << ": " << run.err;
                // The message is checked as well as the status, so that a failure of the staging
                // itself does not pass for the expected failure of the input.
                EXPECT_NE(run.err.find("ends early"), std::string::npos) << what << ": " << run.err;
                EXPECT_EQ(xbmtest::listTree(dir.path()), before) << what;
                if (exists) {
                    EXPECT_EQ(readFile(dir.path() + "/" + target), "old") << what;
                }
            }
        }
    }
}
#endif

// --- staged output, in this process -----------------------------------------------------------

// The entries of a folder that are not scratch.
std::vector<std::string> namedIn(const std::string& folder) {
    // Leaves out names that end in ".part", so that the same comparison works whether the system
    // makes unnamed files or the output is held under a scratch name.
    std::vector<std::string> names = xbmtest::listTree(folder);
    std::erase_if(names, [](const std::string& name) { return name.ends_with(".part"); });
    return names;
}

// Goes through both ends of a staged output: destroyed without commit() it must leave the folder
// as it was, and with commit() the target appears, or is replaced, and no scratch remains.
TEST(Staging, AnOutputAppearsOnlyWhenCommitted) {
    for (const bool exists : {false, true}) {
        const std::string what = exists ? "over a file" : "a new file";
        xbmtest::ScratchDir dir;
        const std::string target = dir.path() + "/out.pbm";
        if (exists) dir.write("out.pbm", "old");
        const std::vector<std::string> before = xbmtest::listTree(dir.path());
        {
            xbmcli::StagedOutput staged = xbmcli::StagedOutput::forStream(target, {});
            ASSERT_GE(std::fputs("new", staged.stream()), 0) << what;
            // Flushed so that the bytes have really reached the file when the folder is looked at;
            // left in the stream's buffer they would prove nothing.
            ASSERT_EQ(std::fflush(staged.stream()), 0) << what;
            // A scratch at most, where the system makes no unnamed file.
            EXPECT_EQ(namedIn(dir.path()), before) << what;
            if (exists) {
                EXPECT_EQ(readFile(target), "old") << what;
            }
        }  // never committed
        EXPECT_EQ(xbmtest::listTree(dir.path()), before) << what;
        if (exists) {
            EXPECT_EQ(readFile(target), "old") << what;
        }
        xbmcli::StagedOutput staged = xbmcli::StagedOutput::forStream(target, {});
        ASSERT_GE(std::fputs("new", staged.stream()), 0) << what;
        // There is no fflush before this one, so commit() itself has to see to it that buffered
        // text reaches the file before it gets its name.
        staged.commit();
        EXPECT_EQ(readFile(target), "new") << what;
        EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"out.pbm"}) << what;
    }
}

TEST(Staging, ANewTargetMadeMeanwhileIsReplacedAsARenameWouldReplaceIt) {
    xbmtest::ScratchDir dir;
    const std::string target = dir.path() + "/out.pbm";
    xbmcli::StagedOutput staged = xbmcli::StagedOutput::forStream(target, {});
    ASSERT_GE(std::fputs("new", staged.stream()), 0);
    // The file appears after staging began and before the commit. Giving an unnamed file a name
    // with a link fails when the name is taken, whereas a rename replaces it, so commit() has to
    // deal with the taken name itself.
    dir.write("out.pbm", "made by another program meanwhile");
    staged.commit();
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(xbmtest::listTree(dir.path()), std::vector<std::string>{"out.pbm"});
}

// A batch that found no file of the name says so, and the name is not looked up again; what
// takes it meanwhile must meet what it would have met had it been there from the start.
TEST(Staging, WhatTakesANameThoughtFreeIsReplacedOnlyAsAFileFoundThereWouldBe) {
    // What turns up under the target's name between staging and commit. A file or the end of a
    // link is replaced, while a folder makes the commit fail.
    enum class Appears { nothing, file, folder, link };
    struct Case {
        const char* what;
        bool stream;  // a writer of a stream, else one that makes the file itself
        Appears appears;
        bool commits;
    };
    const Case cases[] = {
        {"nothing, a stream", true, Appears::nothing, true},
        {"nothing, a file made", false, Appears::nothing, true},
        {"a file, a stream", true, Appears::file, true},
        {"a file, a file made", false, Appears::file, true},
        {"a folder, a stream", true, Appears::folder, false},
        {"a folder, a file made", false, Appears::folder, false},
        {"a link, a stream", true, Appears::link, true},
        {"a link, a file made", false, Appears::link, true},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        fs::create_directories(dir.path() + "/far");
        const std::string target = dir.path() + "/out.pbm";
        xbmcli::StagedOutput::Options options;
        // Tells StagedOutput that nothing has the target's name, which is true at this point. The
        // switch below then makes it untrue for every case but "nothing".
        options.absent = true;
        xbmcli::StagedOutput staged = c.stream ? xbmcli::StagedOutput::forStream(target, options)
                                               : xbmcli::StagedOutput::forFile(target, options);
        if (c.stream) {
            ASSERT_GE(std::fputs("new", staged.stream()), 0) << c.what;
        } else if (const std::optional<std::intptr_t> file = staged.unnamedFile()) {
            // Here the writer is given the descriptor of the unnamed file and writes to it
            // directly, since there is no path it could open.
            ASSERT_EQ(::write(static_cast<int>(*file), "new", 3), 3) << c.what;
        } else {
            // Without an unnamed file, path() names the scratch to be made. dir.write() takes a
            // name relative to the folder, so the folder and its slash are cut off.
            dir.write(staged.path().substr(dir.path().size() + 1), "new");
        }
        switch (c.appears) {
            case Appears::nothing:
                break;
            case Appears::file:
                dir.write("out.pbm", "made meanwhile");
                break;
            case Appears::folder:
                fs::create_directory(target);
                break;
            case Appears::link: {
                dir.write("far/end.pbm", "made meanwhile");
                std::error_code error;
                fs::create_symlink("far/end.pbm", target, error);
                // The error_code form does not throw, so a system that refuses to make links skips
                // the case. This continue belongs to the loop over the cases, not to the switch.
                if (error) continue;  // a system that makes no links here
                break;
            }
        }
        if (!c.commits) {
            // A file can't be renamed over a folder. The commit must report that with an exception
            // and leave the folder standing.
            EXPECT_THROW(staged.commit(), xbmcli::ConvertError) << c.what;
            EXPECT_TRUE(fs::is_directory(target)) << c.what;
            continue;
        }
        staged.commit();
        // The link must survive, and the new bytes go to far/end.pbm at its end, just as for a
        // link that was there before the program started.
        if (c.appears == Appears::link) {
            EXPECT_TRUE(fs::is_symlink(target)) << c.what;
            EXPECT_EQ(readFile(dir.path() + "/far/end.pbm"), "new") << c.what;
        } else {
            EXPECT_EQ(readFile(target), "new") << c.what;
        }
    }
}

}  // namespace
