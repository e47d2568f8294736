#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/platform.h"

namespace xbmcli::platform {
namespace {

// "UTF-8", "utf8" and the like, in any case.
bool namesUtf8(std::string_view codeset) noexcept {
    constexpr std::string_view kLetters = "utf8";
    size_t matched = 0;
    for (const char c : codeset) {
        if (c == '-' || c == '_') continue;
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (matched == kLetters.size() || lower != kLetters[matched]) return false;
        ++matched;
    }
    return matched == kLetters.size();
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareConsole() noexcept {}

bool writeText(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

void print(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

bool isTerminal(std::FILE* stream) noexcept { return ::isatty(::fileno(stream)) == 1; }

int32_t terminalColumns() noexcept {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int32_t terminalRows() noexcept {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_row;
    return 0;
}

bool utf8Locale() noexcept {
    // A locale of its own, so that the program's locale stays "C" for everything else.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale != static_cast<locale_t>(nullptr)) {
        const bool utf8 = namesUtf8(::nl_langinfo_l(CODESET, locale));
        ::freelocale(locale);
        return utf8;
    }
    // The system lacks the locale asked for; its name still says what the terminal shows
    // ("en_GB.UTF-8@euro": the character set between the dot and the at sign).
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        const std::string_view name = value;
        const size_t dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        return namesUtf8(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    }
    return false;
}

unsigned processorCount() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::filesystem::path toPath(const std::string& name) { return std::filesystem::path(name); }

std::string fromPath(const std::filesystem::path& path) { return path.string(); }

Entry entryAt(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return Entry::unknown;
    return S_ISDIR(st.st_mode) ? Entry::folder : Entry::other;
}

File openForReading(const std::string& name) { return File(std::fopen(name.c_str(), "rb")); }

File createFile(const std::string& name) {
    // 0666 less the umask, as any new file gets.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return File();
    std::FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = saved;
    }
    return File(stream);
}

bool createFolder(const std::string& name) { return ::mkdir(name.c_str(), 0700) == 0; }

std::optional<FileIdentity> fileIdentity(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void removeFile(const std::string& name) noexcept { ::unlink(name.c_str()); }

void removeFolder(const std::string& name) noexcept { ::rmdir(name.c_str()); }

bool replaceFile(const std::string& from, const std::string& to, std::string& why) {
    struct stat existing {};
    if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::chmod(from.c_str(), existing.st_mode & 07777);
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    why = std::strerror(errno);
    return false;
}

int64_t seek(std::FILE* stream, int64_t offset, int whence) noexcept {
    if constexpr (sizeof(off_t) < sizeof(int64_t)) {
        if (offset > std::numeric_limits<off_t>::max() ||
            offset < std::numeric_limits<off_t>::min()) {
            errno = EOVERFLOW;
            return -1;
        }
    }
    if (::fseeko(stream, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<int64_t>(::ftello(stream));
}

}  // namespace xbmcli::platform
