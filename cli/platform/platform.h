// What the xbm program does differently on POSIX systems and on Windows: the command line,
// terminals, and the file operations of staged output. File names are the program's bytes
// everywhere; on Windows they reach the system as UTF-16, a lone surrogate carried in its
// WTF-8 form (xbmbase/utf.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace xbmcli::platform {

// The characters that end a folder's name within a path.
#ifdef _WIN32
inline constexpr std::string_view kSeparators = "/\\";
#else
inline constexpr std::string_view kSeparators = "/";
#endif

// The program's arguments as UTF-8, the program's name first.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);
// Lets a console take escape sequences, where it has to be asked to.
void prepareConsole() noexcept;

// Text to a stream. A Windows console is given it as UTF-16, since the C runtime would read
// the bytes in a code page of its own rather than as UTF-8.
[[nodiscard]] bool writeText(std::FILE* stream, std::string_view text);
// printf through writeText; false when the text was not all written.
#ifdef _WIN32
[[gnu::format(gnu_printf, 2, 3)]]
#else
[[gnu::format(printf, 2, 3)]]
#endif
bool print(std::FILE* stream, const char* format, ...);

// A terminal that takes the escape sequences of the progress line and of the colours.
[[nodiscard]] bool isTerminal(std::FILE* stream) noexcept;
// The width of the terminal on standard output, or 80 when it is none.
[[nodiscard]] int32_t terminalColumns() noexcept;
// The height of the terminal on standard output in lines, or 0 when it is none.
[[nodiscard]] int32_t terminalRows() noexcept;
// Whether text may go beyond ASCII: the character set of the locale is UTF-8, taken from
// LC_ALL, LC_CTYPE and LANG as the C library takes it. Always on Windows, where a console is
// given UTF-16 and anything else UTF-8.
[[nodiscard]] bool utf8Locale() noexcept;
[[nodiscard]] unsigned processorCount() noexcept;

[[nodiscard]] std::filesystem::path toPath(const std::string& name);
[[nodiscard]] std::string fromPath(const std::filesystem::path& path);

enum class Entry { unknown, folder, other };
// What a name stands for. unknown: it cannot be looked at, and errno says why; on Windows a
// name that cannot be looked at counts as other, and opening it says why.
[[nodiscard]] Entry entryAt(const std::string& name);
// What an input's name stands for, looked at once: a stream is a FIFO, a character device or
// a socket, read as a stream; the rest as entryAt() tells.
enum class InputEntry { unknown, folder, stream, other };
[[nodiscard]] InputEntry inputAt(const std::string& name);

// An input opened before anything is known of it, and told by the open file rather than by
// its name: the open waits for nothing (a FIFO's writer). Closed when it goes.
class InputFile {
public:
    enum class Kind {
        untold,   // not opened (or not on this system): inputAt() tells, and a later open why
        regular,  // a regular file, to be read through release()
        folder,
        stream,  // as InputEntry::stream, read through stream()
        other,   // anything else (a block device): as inputAt() tells
    };
    explicit InputFile(const std::string& name);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    [[nodiscard]] Kind kind() const { return kind_; }
    // The descriptor (a HANDLE on Windows), still this object's to close.
    [[nodiscard]] intptr_t get() const noexcept { return file_; }
    // The descriptor (a HANDLE on Windows), which is then the caller's to close.
    [[nodiscard]] intptr_t release() noexcept;
    // A stream, to be read as it comes, as openForReading() of its name would read it: a FIFO
    // through this open, once a writer has come (as a blocking open waits for one), anything
    // else opened again. Empty, errno saying why, when that fails.
    [[nodiscard]] File stream();

private:
    Kind kind_ = Kind::untold;
    intptr_t file_ = -1;
    std::string name_;
};

// These set errno when they fail (EEXIST: the name is taken).
[[nodiscard]] File openForReading(const std::string& name);
// Reads the first bytes of a file just opened for reading (up to `size`; `got` says how many,
// fewer in a shorter file or one that cannot be read) and leaves it at its start, read from
// there again: without a seek where the system can. False, errno saying why, when it cannot
// be put back at its start.
[[nodiscard]] bool peek(std::FILE* stream, unsigned char* bytes, size_t size, size_t& got);
// Opens a file for writing that did not exist before; nobody else creates it meanwhile.
[[nodiscard]] File createFile(const std::string& name);
// A folder only its owner may enter, where the system knows owners.
[[nodiscard]] bool createFolder(const std::string& name);

// Which file a name stands for, so that two names of one file (a link, another spelling) are
// known as one: empty when the name stands for nothing that can be looked at.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
// What else the same look tells of the name: whether it stands for a regular file, and its size.
struct FileLook {
    bool regular = false;
    uint64_t size = 0;
};
[[nodiscard]] std::optional<FileIdentity> fileIdentity(const std::string& name,
                                                       FileLook* look = nullptr);

void removeFile(const std::string& name) noexcept;
void removeFolder(const std::string& name) noexcept;

// Renames `from` to `to` in one step, replacing a file already there. On failure `why` says
// why and `to` is unchanged.
[[nodiscard]] bool replaceFile(const std::string& from, const std::string& to, std::string& why);

// fseek with 64-bit offsets, where the C library's long may be 32 bits: the new position from
// the start, or -1 (errno says why).
[[nodiscard]] int64_t seek(std::FILE* stream, int64_t offset, int whence) noexcept;

// --- output targets and standard streams -------------------------------------------------

// The name of standard input, as an input, and of standard output, as an output.
inline constexpr std::string_view kStandardStream = "-";

// What a file that is replaced had, for the file that replaces it.
struct Existing {
    uint32_t permissions = 0;  // POSIX permission bits, never set-user-ID or set-group-ID
    int64_t owner = -1;        // POSIX user and group
    int64_t group = -1;
    bool readOnly = false;  // Windows
};

// What an output's name stands for, links followed.
struct Target {
    enum class Kind {
        missing,  // nothing yet: a new file is made at path
        file,     // a regular file at path, replaced
        stream,   // a FIFO, a character device or a socket, written into
        folder,
        other,    // a block device and the like, which xbm does not write
        unknown,  // cannot be looked at: error says why
    };
    Kind kind = Kind::unknown;
    // Where a file is made or replaced: for a link, the file it leads to (which may not
    // exist yet), so that the link stays. For a stream, the name as given.
    std::string path;
    Existing existing;  // for a file
    int error = 0;      // errno, for unknown
    // A stream named after one of this process's descriptors (/dev/stdout, /dev/fd/N): the
    // descriptor itself, written through as it is open, whatever it is open on.
    int descriptor = -1;
};
[[nodiscard]] Target targetAt(const std::string& name);
// Whether a program that opens the file for writing would be refused it.
[[nodiscard]] bool writeProtected(const std::string& name);
// Opens a new file as createFile does, with the permissions, owner and group of `like` from
// the start, as far as the system lets this process give them.
[[nodiscard]] File createFileLike(const std::string& name, const Existing& like);
// Gives a file that someone else made the permissions, owner and group of `like`.
void takeMetadata(const std::string& name, const Existing& like) noexcept;
// Replaces a file as replaceFile does; the file keeps being read-only where it was.
[[nodiscard]] bool replaceFileLike(const std::string& from, const std::string& to,
                                   const Existing& like, std::string& why);
// Opens a stream target for writing as it is: no file is made, nothing truncated.
[[nodiscard]] File openStream(const Target& target);

// A new file that has no name until it is complete (Linux's O_TMPFILE), so that it is put in
// place with one operation on its folder: whatever ends the program before, SIGKILL too, it
// goes with the program.
class UnnamedFile {
public:
    UnnamedFile() = default;
    UnnamedFile(UnnamedFile&& other) noexcept;
    UnnamedFile& operator=(UnnamedFile&& other) noexcept;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    ~UnnamedFile();

    // Makes one in `folder`, open for writing through stream(), with the permissions, owner
    // and group of `like` from the start when it is given. False, errno saying why, also
    // where the system or the file system makes none: EOPNOTSUPP, EISDIR or EINVAL then
    // (always on Windows).
    [[nodiscard]] bool create(const std::string& folder, const Existing* like);
    explicit operator bool() const { return stream_ || descriptor_ >= 0; }
    [[nodiscard]] std::FILE* stream() const { return stream_.get(); }
    // The system's own file under the stream, for a writer that writes to it directly (and
    // leaves the stream unused): a descriptor; -1 where there is none.
    [[nodiscard]] std::intptr_t systemFile() const noexcept;
    // Flushes and closes the stream as File::close does; the file stays, to be named.
    [[nodiscard]] bool close() noexcept;
    // Gives the closed file a name in its folder that nothing has yet; false, errno saying
    // why (EEXIST: the name is taken).
    [[nodiscard]] bool link(const std::string& name) noexcept;

private:
    File stream_;
    int descriptor_ = -1;  // the file's own, kept past the stream for link()
};

// Standard input as a stream of its own, in binary mode; closing it leaves standard input.
[[nodiscard]] File standardInput();
// Standard output in binary mode, for image data (Windows would make LF into CRLF).
void binaryStandardOutput() noexcept;
// Flushes standard output; false when it or any write to it failed, `why` saying why.
[[nodiscard]] bool flushStandardOutput(std::string& why);
// The folder for private scratch: $TMPDIR or /tmp, the user's temporary folder on Windows.
[[nodiscard]] std::string temporaryFolder();

// Ignores the file size limit's signal, so that the limit comes back as a failed write, and
// removes every listed scratch (platform/scratch.h) before a signal that ends the program
// takes its course. Called once, before any thread starts.
void guardScratch() noexcept;

}  // namespace xbmcli::platform
