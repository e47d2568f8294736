#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// The system's other headers want the definitions of windows.h.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/scratch.h"
#include "platform/standard_output.h"
#include "xbmbase/system_words.h"
#include "xbmbase/utf.h"

namespace xbmcli::platform {
namespace {

// Ctrl-C, Ctrl-Break and a closed console end the program once the scratch is gone: the
// handler runs on a thread of its own, and the system's own handler follows it.
BOOL WINAPI consoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Waits for any thread that holds the scratch list, then keeps it locked, so no new
        // scratch can appear before the process ends.
        removeAllScratch();
    }
    // FALSE hands the event to the next handler, which ends the process; TRUE would leave the
    // program running with its scratch list locked.
    return FALSE;
}

// wide, nameFrom and writeText view one type's buffer as the other's, which needs units of equal
// size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The name the system knows: what the module's names become too (xbmbase/utf.h).
std::wstring wide(const std::string& name) {
    const std::u16string text = xbmbase::nameToUtf16(name);
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// A lone surrogate becomes U+FFFD.
std::string utf8(const wchar_t* text, size_t length) {
    // WideCharToMultiByte counts in int and fails on a length of 0. One UTF-16 unit takes at most
    // 3 bytes of UTF-8, so this limit keeps the byte count within an int too.
    if (length == 0 || length > static_cast<size_t>(INT32_MAX / 4)) return {};
    const int units = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

// A name from the system as the program carries it, so that wide() gives it back: a lone
// surrogate in its WTF-8 form, U+DC80..U+DCFF as its byte (xbmbase/utf.h). The few names that
// have no such form (such bytes in a row that spell UTF-8) have '?' for each lone surrogate,
// which no Windows name holds: the name then opens nothing, rather than another file.
std::string nameFrom(const wchar_t* text, size_t length) {
    std::u16string units(reinterpret_cast<const char16_t*>(text), length);
    std::string out;
    if (xbmbase::nameFromUtf16(units, out)) return out;
    const auto high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    for (size_t i = 0; i < units.size(); ++i) {
        if (high(units[i]) && i + 1 < units.size() && low(units[i + 1])) {
            ++i;
        } else if (high(units[i]) || low(units[i])) {
            units[i] = u'?';
        }
    }
    out.clear();
    (void)xbmbase::nameFromUtf16(units, out);
    return out;
}

// Deleter for blocks that FormatMessageW and CommandLineToArgvW allocate, which must go back
// through LocalFree.
template <typename T>
struct LocalFreer {
    void operator()(T* block) const noexcept { LocalFree(block); }
};

std::string lastErrorWords() { return xbmbase::systemErrorWords(GetLastError()); }

// The console's modes as they were before the program changed them, put back when it ends.
DWORD previousModes[2] = {};
// An entry of previousModes holds a mode to restore only where its flag here is set.
bool modeChanged[2] = {};
constexpr DWORD kStreams[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

void restoreConsole() noexcept {
    for (size_t i = 0; i < 2; ++i) {
        if (modeChanged[i]) SetConsoleMode(GetStdHandle(kStreams[i]), previousModes[i]);
    }
}

// Cannot throw, so that the caller's va_end is always reached.
[[gnu::format(gnu_printf, 2, 0)]] bool formatInto(std::string& text, const char* format,
                                                  va_list args) noexcept {
    // Measuring uses up a va_list, so it works on a copy and leaves args fresh for the real
    // formatting.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length <= 0) return false;
    try {
        // One more char for the terminating null, which pop_back drops: "abc" measures 3, is
        // resized to 4 and ends as 3.
        text.resize(static_cast<size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return true;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    // The narrow arguments are in the ANSI code page, which cannot hold every name.
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer<wchar_t*>> wideArgs(
        CommandLineToArgvW(GetCommandLineW(), &count));
    if (wideArgs == nullptr || count <= 0) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        const wchar_t* arg = wideArgs.get()[i];
        // nameFrom rather than utf8, because an argument may be a file name that has to reach the
        // system again unchanged.
        args.push_back(nameFrom(arg, wcslen(arg)));
    }
    return args;
}

void prepareConsole() noexcept {
    // Text needs no code page of the console's: writeText hands it over as UTF-16.
    bool changed = false;
    for (size_t i = 0; i < 2; ++i) {
        const HANDLE handle = GetStdHandle(kStreams[i]);
        DWORD mode = 0;
        // GetConsoleMode fails for a file or a pipe, so a redirected stream is left alone.
        if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) continue;
        // When both streams lead to one console, the second finds the mode already on and is
        // skipped. Saving it then would record the changed mode as the previous one, and
        // restoreConsole would put that back last.
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) continue;
        if (SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            previousModes[i] = mode;
            modeChanged[i] = true;
            changed = true;
        }
    }
    if (changed) std::atexit(restoreConsole);
}

// GetConsoleMode tells the two routes apart: a file or pipe gets the bytes unchanged through
// stdio, a console gets UTF-16 through WriteConsoleW.
bool writeText(std::FILE* stream, std::string_view text) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    if (handle == -1 || GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) == 0) {
        const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        noteWrite(stream, written);
        return written;
    }
    // WriteConsoleW bypasses the stream's buffer, so text still waiting there must go out first or
    // it would appear after this text.
    if (std::fflush(stream) != 0) {
        noteWrite(stream, false);
        return false;
    }
    const std::u16string units = xbmbase::toUtf16(text);
    const auto* data = reinterpret_cast<const wchar_t*>(units.data());
    size_t done = 0;
    while (done < units.size()) {
        size_t chunk = std::min<size_t>(units.size() - done, 8192);
        // A surrogate pair stays in one piece.
        if (chunk > 1 && chunk < units.size() - done && units[done + chunk - 1] >= 0xD800 &&
            units[done + chunk - 1] <= 0xDBFF) {
            // With 10000 units and a high surrogate at index 8191, the first piece shrinks to 8191
            // units and the pair opens the second.
            --chunk;
        }
        DWORD written = 0;
        if (WriteConsoleW(reinterpret_cast<HANDLE>(handle), data + done, static_cast<DWORD>(chunk),
                          &written, nullptr) == 0 ||
            written == 0) {
            // WriteConsoleW does not set errno, so EIO gives noteWrite a reason to keep. Zero
            // units written counts as a failure too, or the loop might never end.
            errno = EIO;
            noteWrite(stream, false);
            return false;
        }
        // Advances by what the console took, so a short write is continued from there.
        done += written;
    }
    return true;
}

// Formats in memory first, because writeText needs the whole text to convert it; stdio's own
// formatting would send a console plain bytes.
bool print(std::FILE* stream, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    const bool formatted = formatInto(text, format, args);
    va_end(args);
    return formatted && writeText(stream, text);
}

// Only reads the mode, so unless the console starts with escape sequences on, prepareConsole must
// run first for it to count as a terminal.
bool isTerminal(std::FILE* stream) noexcept {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    // A console too old for escape sequences counts as no terminal.
    return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0 &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Measures the visible window, not the screen buffer, which can be larger. Both edges are
// inclusive: Left 0 and Right 119 make 120 columns.
int32_t terminalColumns() noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        const int32_t columns = int32_t{info.srWindow.Right} - int32_t{info.srWindow.Left} + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

// Returns 0 when the height is unknown, whereas terminalColumns falls back to a usable 80.
int32_t terminalRows() noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        const int32_t rows = int32_t{info.srWindow.Bottom} - int32_t{info.srWindow.Top} + 1;
        if (rows > 0) return rows;
    }
    return 0;
}

bool utf8Locale() noexcept { return true; }

unsigned processorCount() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        // Counts the processors this process may run on, not all the machine has: a mask of binary
        // 1011 gives 3.
        const int n = std::popcount(static_cast<uint64_t>(process));
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Goes through the wide form, since a path built from the bytes would read them in the ANSI code
// page.
std::filesystem::path toPath(const std::string& name) { return std::filesystem::path(wide(name)); }

std::string fromPath(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    return nameFrom(text.data(), text.size());
}

Entry entryAt(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would take a missing
    // name for a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Entry::folder;
    }
    return Entry::other;
}

InputEntry inputAt(const std::string& name) {
    return entryAt(name) == Entry::folder ? InputEntry::folder : InputEntry::other;
}

// Told by name, as before: a name is looked at without waiting here.
InputFile::InputFile(const std::string&) {}
InputFile::~InputFile() = default;
intptr_t InputFile::release() noexcept { return -1; }
File InputFile::stream() {
    errno = EBADF;
    return File();
}

File openForReading(const std::string& name) { return File(_wfopen(wide(name).c_str(), L"rb")); }

// `got` falls short of `size` on a small file. Seeking back lets the next read start at the first
// byte, and clears the end-of-file state a short read leaves.
bool peek(std::FILE* stream, unsigned char* bytes, size_t size, size_t& got) {
    got = std::fread(bytes, 1, size, stream);
    return _fseeki64(stream, 0, SEEK_SET) == 0;
}

File createFile(const std::string& name) {
    const std::wstring path = wide(name);
    // _O_EXCL makes a taken name fail with EEXIST, which the scratch list answers with another
    // name. _O_NOINHERIT keeps child processes from holding the file open, which could block its
    // rename or removal.
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) return File();
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        // The cleanup calls may change errno, and the caller needs the reason _fdopen failed. The
        // descriptor is closed before the file is unlinked, because an open file would not go.
        const int saved = errno;
        _close(fd);
        _wunlink(path.c_str());
        errno = saved;
    }
    return File(stream);
}

bool createFolder(const std::string& name) { return _wmkdir(wide(name).c_str()) == 0; }

// Two names with the same volume serial number and file index lead to one file, however they are
// spelled. `look` is filled as far as possible: `regular` even when the open fails, `size` only on
// success.
std::optional<FileIdentity> fileIdentity(const std::string& name, FileLook* look) {
    if (look != nullptr) {
        std::error_code ignored;
        *look = FileLook{};
        look->regular = std::filesystem::is_regular_file(toPath(name), ignored);
    }
    // No access asked for: the attributes can be read even of a file that others hold open.
    const HANDLE file =
        CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    // The size comes in two halves: high 1 and low 0 make 4294967296 bytes.
    if (look != nullptr) look->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Called while unwinding, so a name that cannot even be converted is left where it is.
void removeFile(const std::string& name) noexcept {
    try {
        _wunlink(wide(name).c_str());
    } catch (const std::bad_alloc&) {
    }
}

void removeFolder(const std::string& name) noexcept {
    try {
        // Removes only an empty folder, which is why removeAllScratch takes the files first.
        _wrmdir(wide(name).c_str());
    } catch (const std::bad_alloc&) {
    }
}

// MOVEFILE_COPY_ALLOWED is not given, so both names must be on one volume: otherwise the move
// fails instead of turning into a copy.
bool replaceFile(const std::string& from, const std::string& to, std::string& why) {
    // A new file takes the permissions of its folder; an existing one's are not carried over.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return true;
    }
    why = lastErrorWords();
    return false;
}

// Returns the new position from the start, or -1: an offset of 0 with SEEK_END gives the size.
int64_t seek(std::FILE* stream, int64_t offset, int whence) noexcept {
    if (_fseeki64(stream, offset, whence) != 0) return -1;
    return _ftelli64(stream);
}

namespace {

// The name of the file a handle is open on, links followed: "\\?\C:\folder\file", given
// without the "\\?\" before a drive letter.
std::optional<std::string> finalName(HANDLE file) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < text.size()) {
            text.resize(n);
            break;
        }
        if (n > 32768) return std::nullopt;
        text.resize(n);
    }
    if (text.size() > 6 && text.compare(0, 4, L"\\\\?\\") == 0 && text[5] == L':') text.erase(0, 4);
    return nameFrom(text.data(), text.size());
}

struct HandleCloser {
    void operator()(HANDLE h) const noexcept { CloseHandle(h); }
};

}  // namespace

Target targetAt(const std::string& name) {
    Target target;
    target.path = name;
    const std::wstring path = wide(name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Whatever keeps it from being looked at, making the file says.
        target.kind = Target::Kind::missing;
        return target;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        target.kind = Target::Kind::folder;
        return target;
    }
    // Opened for no access, links followed: what it leads to, even while others hold it open.
    const HANDLE opened =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        // A link that leads nowhere is not replaced by a file of its own name.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            target.kind = Target::Kind::unknown;
            target.error = ENOENT;
            return target;
        }
        target.kind = Target::Kind::file;
        target.existing.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        return target;
    }
    const std::unique_ptr<void, HandleCloser> file(opened);
    // NUL, CON, a serial port, a pipe: written into as they are.
    const DWORD type = GetFileType(opened);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        target.kind = Target::Kind::stream;
        return target;
    }
    target.kind = Target::Kind::file;
    DWORD leadsTo = attributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link: the file it leads to is replaced in its own folder, and the link stays.
        BY_HANDLE_FILE_INFORMATION info{};
        const std::optional<std::string> final = finalName(opened);
        if (!final || GetFileInformationByHandle(opened, &info) == 0) {
            target.kind = Target::Kind::unknown;
            target.error = EACCES;
            return target;
        }
        target.path = *final;
        leadsTo = info.dwFileAttributes;
        if ((leadsTo & FILE_ATTRIBUTE_DIRECTORY) != 0) target.kind = Target::Kind::folder;
    }
    target.existing.readOnly = (leadsTo & FILE_ATTRIBUTE_READONLY) != 0;
    return target;
}

bool writeProtected(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Nothing of the old file is applied at creation; replaceFileLike sets the read-only attribute
// once the new file is in place.
File createFileLike(const std::string& name, const Existing&) { return createFile(name); }

void takeMetadata(const std::string&, const Existing&) noexcept {}

bool replaceFileLike(const std::string& from, const std::string& to, const Existing& like,
                     std::string& why) {
    if (!like.readOnly) return replaceFile(from, to, why);
    // A read-only file is not replaced by a rename; the new one is read-only in its turn.
    const std::wstring target = wide(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (!replaceFile(from, to, why)) {
        // Gives the old file its protection back when it could not be replaced. `why` is already
        // filled, so this call cannot disturb the reason.
        if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target.c_str(), attributes);
        return false;
    }
    // Read again, because the name now belongs to the new file: only the read-only bit is added to
    // that file's own attributes.
    const DWORD now = GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(target.c_str(), now | FILE_ATTRIBUTE_READONLY);
    }
    return true;
}

// Opens the target itself and empties an existing file at once, with no scratch or rename between.
File openStream(const Target& target) { return File(_wfopen(wide(target.path).c_str(), L"wb")); }

// Windows makes no file without a name: outputs are made under scratch names.
UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : stream_(std::move(other.stream_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
    stream_ = std::move(other.stream_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    return *this;
}

UnnamedFile::~UnnamedFile() = default;

// Fails without touching the object, and errno tells the caller that the system lacks the feature;
// link answers alike.
bool UnnamedFile::create(const std::string&, const Existing*) {
    errno = EOPNOTSUPP;
    return false;
}

std::intptr_t UnnamedFile::systemFile() const noexcept { return -1; }

bool UnnamedFile::close() noexcept { return stream_.close(); }

bool UnnamedFile::link(const std::string&) noexcept {
    errno = EOPNOTSUPP;
    return false;
}

File standardInput() {
    // A duplicate, so that closing the returned stream leaves stdin's own descriptor open.
    const int fd = _dup(_fileno(stdin));
    if (fd < 0) return File();
    // In text mode the runtime would turn CR LF into LF and stop at a Ctrl-Z byte, which would
    // damage binary input.
    _setmode(fd, _O_BINARY);
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) _close(fd);
    return File(stream);
}

void binaryStandardOutput() noexcept {
    // Text buffered so far goes out under the old mode; after the switch, LF is no longer expanded
    // to CR LF.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string temporaryFolder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A result larger than the buffer is the size needed, not a length, so it counts as a failure
    // like 0 and the current folder serves instead.
    if (length == 0 || length > MAX_PATH + 1) return ".";
    std::string folder = utf8(buffer, length);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // The length check keeps a drive root whole: "C:\" stays, while "C:\Temp\" becomes "C:\Temp".
    return folder;
}

// Handlers run last added first, so consoleEvent comes before the system's default one.
void guardScratch() noexcept { SetConsoleCtrlHandler(consoleEvent, TRUE); }

}  // namespace xbmcli::platform
