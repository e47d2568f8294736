// Files past 2 GiB are looked at and opened in 32-bit builds too.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "platform/scratch.h"
#include "platform/standard_output.h"
#include "xbmbase/retry.h"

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

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isStreamMode(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode); }

Target failedTarget(int error) {
    Target target;
    target.kind = Target::Kind::unknown;
    target.error = error;
    return target;
}

Target classified(const std::string& path, const struct stat& st) {
    Target target;
    target.path = path;
    if (S_ISREG(st.st_mode)) {
        target.kind = Target::Kind::file;
        target.existing.permissions = static_cast<uint32_t>(st.st_mode & 01777);
        target.existing.owner = st.st_uid;
        target.existing.group = st.st_gid;
    } else if (isStreamMode(st.st_mode)) {
        target.kind = Target::Kind::stream;
    } else if (S_ISDIR(st.st_mode)) {
        target.kind = Target::Kind::folder;
    } else {
        target.kind = Target::Kind::other;
    }
    return target;
}

// The number that is a name's last component, as that of a descriptor's name is; -1 for a
// name that ends otherwise.
int numberNamed(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const std::string_view last = slash == std::string::npos
                                      ? std::string_view(name)
                                      : std::string_view(name).substr(slash + 1);
    if (last.empty() || last.size() >= 10 ||
        last.find_first_not_of("0123456789") != std::string_view::npos) {
        return -1;
    }
    int number = 0;
    for (const char digit : last) number = number * 10 + (digit - '0');
    return number;
}

// The descriptor of this process that a name stands for, through any links: a folder that
// is /proc/PID/fd (or a thread's) and a number in it. -1 for any other name.
int descriptorNamed(const std::string& name) {
    std::string current = name;
    for (int hop = 0; hop < 40; ++hop) {
        if (const int number = numberNamed(current); number >= 0) {
            const std::string own = "/proc/" + std::to_string(::getpid());
            const std::unique_ptr<char, decltype(&std::free)> folder(
                ::realpath(folderOf(current).c_str(), nullptr), &std::free);
            const std::string real = folder != nullptr ? folder.get() : "";
            if (real == own + "/fd" ||
                (real.starts_with(own + "/task/") && real.ends_with("/fd"))) {
                return number;
            }
        }
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::string text(4096, '\0');
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<size_t>(length) >= text.size()) return -1;
        text.resize(static_cast<size_t>(length));
        current = text.starts_with('/') ? text : folderOf(current) + "/" + text;
    }
    return -1;
}

// Where a chain of links that leads nowhere yet would have its file.
Target danglingEnd(const std::string& name) {
    std::string current = name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return failedTarget(errno);
            Target target;
            target.kind = Target::Kind::missing;
            target.path = current;
            return target;
        }
        if (!S_ISLNK(st.st_mode)) return classified(current, st);
        std::string text(4096, '\0');
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0) return failedTarget(errno);
        if (static_cast<size_t>(length) >= text.size()) return failedTarget(ENAMETOOLONG);
        text.resize(static_cast<size_t>(length));
        current = text.starts_with('/') ? text : folderOf(current) + "/" + text;
    }
    return failedTarget(ELOOP);
}

// Keeps group and others away from a file whose group could not be kept: they were not
// given it.
mode_t giveOwners(int fd, const Existing& like) {
    auto mode = static_cast<mode_t>(like.permissions & 01777);
    if (like.owner < 0 || like.group < 0) return mode;
    const auto owner = static_cast<uid_t>(like.owner);
    const auto group = static_cast<gid_t>(like.group);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return mode & 0700;
    if (st.st_uid == owner && st.st_gid == group) return mode;
    if (::fchown(fd, owner, group) == 0) return mode;
    if (st.st_gid == group || ::fchown(fd, static_cast<uid_t>(-1), group) == 0) return mode;
    return mode & 0700;
}

int connectSocket(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int rc = xbmbase::retryInterrupted(
        [&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
    if (rc != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

File streamOf(int fd, const char* mode) {
    if (fd < 0) return File();
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return File(stream);
}

// --- unnamed files ---------------------------------------------------------------------------

// Linux's alone: emscripten's C library names O_TMPFILE, but its files cannot be linked by
// descriptor, and it has no capabilities to ask.
#if defined(O_TMPFILE) && defined(__linux__)
#define XBM_UNNAMED_FILES 1
#else
#define XBM_UNNAMED_FILES 0
#endif
#if XBM_UNNAMED_FILES
// Whether a file made with O_TMPFILE can be given a name here: through /proc/self/fd, or by
// its descriptor alone (AT_EMPTY_PATH), which kernels before 6.10 grant only with
// CAP_DAC_READ_SEARCH. Where neither is sure, files are made under scratch names instead.
bool unnamedFilesNameable() {
    static const bool nameable = [] {
        if (::access("/proc/self/fd", X_OK) == 0) return true;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) return false;
        return (data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective &
                CAP_TO_MASK(CAP_DAC_READ_SEARCH)) != 0;
    }();
    return nameable;
}

// Set once linking by descriptor alone has been refused, so that later files go straight
// through /proc/self/fd.
std::atomic<bool> linkByDescriptorRefused{false};
#endif

// --- signals -------------------------------------------------------------------------------

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
pthread_t watcher;

[[noreturn]] void endBy(int signal) {
    removeAllScratch();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// A closed pipe is told to the thread that wrote into it; the watcher ends the program for it.
// Async-signal-safe: the writing thread stays here until the program is gone.
void pipeClosed(int) {
    ::pthread_kill(watcher, SIGPIPE);
    for (;;) ::pause();
}

bool ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareConsole() noexcept {}

bool writeText(std::FILE* stream, std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    noteWrite(stream, written);
    return written;
}

bool print(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool written = std::vfprintf(stream, format, args) >= 0;
    va_end(args);
    noteWrite(stream, written);
    return written;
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
#if !defined(__EMSCRIPTEN__)  // which has no affinity to ask
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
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

InputEntry inputAt(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return InputEntry::unknown;
    if (isStreamMode(st.st_mode)) return InputEntry::stream;
    return S_ISDIR(st.st_mode) ? InputEntry::folder : InputEntry::other;
}

InputFile::InputFile(const std::string& name) {
    // Not blocking changes nothing of a regular file's reads; a FIFO with no writer yet is
    // opened at once, and waited on only once it is known to be one.
    const int fd = xbmbase::retryInterrupted(
        [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    file_ = fd;
    name_ = name;
    kind_ = S_ISREG(st.st_mode)        ? Kind::regular
            : S_ISDIR(st.st_mode)      ? Kind::folder
            : isStreamMode(st.st_mode) ? Kind::stream
                                       : Kind::other;
}

InputFile::~InputFile() {
    if (file_ >= 0) ::close(static_cast<int>(file_));
}

intptr_t InputFile::release() noexcept { return std::exchange(file_, -1); }

File InputFile::stream() {
    const int fd = static_cast<int>(file_);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return File();
    if (!S_ISFIFO(st.st_mode)) {
        // A device or a socket has no writer to meet: opened again, this open closed after,
        // as it always was read.
        return openForReading(name_);
    }
    // Closed, this open would leave a writer that came meanwhile without a reader, and another
    // open would wait for one that came and went: this open waits for a writer's bytes or its
    // leaving, as a blocking open would have waited for it, and then reads.
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, -1) < 0) {
        if (errno != EINTR) return File();
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return File();
    return streamOf(static_cast<int>(release()), "rb");
}

File openForReading(const std::string& name) { return File(std::fopen(name.c_str(), "rb")); }

bool peek(std::FILE* stream, unsigned char* bytes, size_t size, size_t& got) {
    // Past the stream, which has read nothing yet.
    got = 0;
    const int fd = ::fileno(stream);
    while (got < size) {
        const ssize_t n = xbmbase::retryInterrupted(
            [&] { return ::pread(fd, bytes + got, size - got, static_cast<off_t>(got)); });
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

File createFile(const std::string& name) {
    // 0666 less the umask, as any new file gets.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    File stream = streamOf(fd, "wb");
    if (fd >= 0 && !stream) {
        const int saved = errno;
        ::unlink(name.c_str());
        errno = saved;
    }
    return stream;
}

bool createFolder(const std::string& name) { return ::mkdir(name.c_str(), 0700) == 0; }

std::optional<FileIdentity> fileIdentity(const std::string& name, FileLook* look) {
    struct stat st {};
    if (look != nullptr) *look = FileLook{};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    if (look != nullptr) {
        look->regular = S_ISREG(st.st_mode);
        look->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void removeFile(const std::string& name) noexcept { ::unlink(name.c_str()); }

void removeFolder(const std::string& name) noexcept { ::rmdir(name.c_str()); }

bool replaceFile(const std::string& from, const std::string& to, std::string& why) {
    // Looked at again: what is no regular file by now is not renamed over either.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = "it is no longer a regular file";
        return false;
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

Target targetAt(const std::string& name) {
    struct stat st {};
    const bool looked = ::lstat(name.c_str(), &st) == 0;
    const int lookError = errno;
    // Reopened, a descriptor's file would be written from its start, or replaced. Only a
    // number or a link can name one.
    if (numberNamed(name) >= 0 || (looked && S_ISLNK(st.st_mode))) {
        if (const int descriptor = descriptorNamed(name); descriptor >= 0) {
            Target target;
            target.kind = Target::Kind::stream;
            target.path = name;
            target.descriptor = descriptor;
            return target;
        }
    }
    if (!looked) {
        if (lookError != ENOENT) return failedTarget(lookError);
        Target target;
        target.kind = Target::Kind::missing;
        target.path = name;
        return target;
    }
    if (!S_ISLNK(st.st_mode)) return classified(name, st);
    if (::stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) return failedTarget(errno);
        return danglingEnd(name);
    }
    // A stream is opened through the link; a file is replaced where it is.
    if (!S_ISREG(st.st_mode)) return classified(name, st);
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr),
                                                           &std::free);
    if (real == nullptr) return failedTarget(errno);
    return classified(real.get(), st);
}

bool writeProtected(const std::string& name) {
    return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EPERM || errno == EROFS);
}

File createFileLike(const std::string& name, const Existing& like) {
    // Owner only until the owners are given, so that nobody else may open it meanwhile.
    const auto mode = static_cast<mode_t>(like.permissions & 0777);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0700);
    if (fd < 0) return File();
    // Not the umask's: the replaced file's.
    if (::fchmod(fd, giveOwners(fd, like)) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = saved;
        return File();
    }
    File stream = streamOf(fd, "wb");
    if (!stream) ::unlink(name.c_str());
    return stream;
}

void takeMetadata(const std::string& name, const Existing& like) noexcept {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fchmod(fd, giveOwners(fd, like));
    ::close(fd);
}

bool replaceFileLike(const std::string& from, const std::string& to, const Existing&,
                     std::string& why) {
    return replaceFile(from, to, why);
}

File openStream(const Target& target) {
    if (target.descriptor >= 0) {
        return streamOf(::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0), "wb");
    }
    const std::string& name = target.path;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return streamOf(connectSocket(name), "wb");
    }
    const int fd = xbmbase::retryInterrupted(
        [&] { return ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) return File();
    // Swapped for a file meanwhile: that would be written over in place.
    if (::fstat(fd, &st) != 0 || !isStreamMode(st.st_mode)) {
        ::close(fd);
        errno = EAGAIN;
        return File();
    }
    return streamOf(fd, "wb");
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept
    : stream_(std::move(other.stream_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
    if (this != &other) {
        stream_ = std::move(other.stream_);  // before the descriptor it may write through
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

UnnamedFile::~UnnamedFile() {
    stream_ = File();
    if (descriptor_ >= 0) ::close(descriptor_);
}

#if XBM_UNNAMED_FILES
namespace {

// Writes of an unnamed file's stream, straight to its descriptor: a stream of the C library's
// own over the descriptor (fdopen) would ask the system for the descriptor's flags first, a
// call for every file of a batch, and would close the descriptor that link() still needs.
ssize_t writeToDescriptor(void* cookie, const char* data, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (wrote == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
}

// The descriptor stays open: UnnamedFile::close() closes it, saying what the system says.
int keepDescriptor(void*) { return 0; }

}  // namespace
#endif

bool UnnamedFile::create(const std::string& folder, const Existing* like) {
    *this = UnnamedFile();
#if XBM_UNNAMED_FILES
    if (!unnamedFilesNameable()) {
        errno = EOPNOTSUPP;
        return false;
    }
    // As createFile and createFileLike make a named one.
    const mode_t mode = like != nullptr ? static_cast<mode_t>(like->permissions & 0700) : 0666;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return false;
    if (like != nullptr && ::fchmod(fd, giveOwners(fd, *like)) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    descriptor_ = fd;
    const cookie_io_functions_t io{nullptr, writeToDescriptor, nullptr, keepDescriptor};
    stream_ = File(::fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "wb", io));
    if (!stream_) {
        const int saved = errno;
        *this = UnnamedFile();
        errno = saved;
        return false;
    }
    return true;
#else
    (void)folder;
    (void)like;
    errno = EOPNOTSUPP;
    return false;
#endif
}

// The descriptor the stream writes through (a stream of our own reports no fileno).
std::intptr_t UnnamedFile::systemFile() const noexcept { return descriptor_; }

bool UnnamedFile::close() noexcept {
    if (!stream_) return descriptor_ >= 0;
    if (!stream_.close()) return false;
    // A descriptor of its own for link(), so that the close of the one written through reports
    // what the file system reports only then (NFS), before the file has a name.
    const int written = std::exchange(descriptor_, ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0));
    const int dupError = errno;
    const bool closed = ::close(written) == 0;
    if (descriptor_ < 0) {
        if (closed) errno = dupError;
        return false;
    }
    return closed;
}

bool UnnamedFile::link(const std::string& name) noexcept {
#if XBM_UNNAMED_FILES
    if (descriptor_ < 0) {
        errno = EBADF;
        return false;
    }
    const bool tried = !linkByDescriptorRefused.load(std::memory_order_relaxed);
    if (tried) {
        if (::linkat(descriptor_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor_);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    if (tried) linkByDescriptorRefused.store(true, std::memory_order_relaxed);
    return true;
#else
    (void)name;
    errno = EOPNOTSUPP;
    return false;
#endif
}

File standardInput() { return streamOf(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), "rb"); }

void binaryStandardOutput() noexcept {}

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == 0) return "/tmp";
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void guardScratch() noexcept {
    (void)std::signal(SIGXFSZ, SIG_IGN);
    // Signals ignored from the start (nohup, a background job) stay ignored.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : kEnding) {
        if (!ignored(signal)) sigaddset(&watched, signal);
    }
    sigset_t previous;
    // Blocked before any thread starts, so that every thread inherits it and only the
    // watcher takes them.
    if (::pthread_sigmask(SIG_BLOCK, &watched, &previous) != 0) return;
    try {
        std::thread thread([watched] {
            for (;;) {
                int signal = 0;
                if (::sigwait(&watched, &signal) == 0) endBy(signal);
            }
        });
        watcher = thread.native_handle();
        thread.detach();
    } catch (const std::exception&) {
        // Without a watcher the signals keep their usual effect.
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    if (sigismember(&watched, SIGPIPE) == 1) {
        struct sigaction handler {};
        handler.sa_handler = pipeClosed;
        sigfillset(&handler.sa_mask);
        ::sigaction(SIGPIPE, &handler, nullptr);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    }
}

}  // namespace xbmcli::platform
