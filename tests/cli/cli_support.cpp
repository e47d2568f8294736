#include "cli/cli_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ may have defined it
#define NOMINMAX
#endif
#include <windows.h>
// psapi.h wants the definitions of windows.h; version 2 is kernel32's, no library of its own.
#define PSAPI_VERSION 2
#include <psapi.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/fixtures.h"
#include "xbmbase/system_words.h"
#include "xbmbase/utf.h"

namespace xbmtest {
namespace fs = std::filesystem;
namespace {

// The program as this run may start it: one run as another user gets the copy every user
// reaches.
std::string xbmFor(const RunOptions& options) {
#ifndef _WIN32
    if (options.asNobody && ::geteuid() == 0) return xbmForAnyUser();
#endif
    static_cast<void>(options);
    return XBM_PROGRAM;
}

}  // namespace
#ifdef _WIN32
namespace {

std::wstring wideText(const std::string& utf8) {
    // The cast relies on wchar_t being 16 bits wide on Windows, like char16_t, so surrogate pairs
    // pass through unchanged.
    const std::u16string text = wide(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// Quoted so that the program's CommandLineToArgvW gives back exactly this argument.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument has to be quoted too, or it would vanish from the command line and shift
    // the ones after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known, because they are escapes only
    // in front of a quote.
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the run is written as it was.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run is doubled; otherwise a folder name ending in a
    // backslash would escape that quote and swallow the next argument.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// Sole owner of a Windows handle, closed at the end of its scope. It cannot be copied, as two
// owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, other calls with null; neither
        // may be closed.
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The C runtime writes text streams with CRLF line ends; the tests compare LF text.
std::string withLineFeeds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A carriage return is dropped only directly before a line feed, so a lone one stays
        // visible to a test and CR CR LF becomes CR LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The program's environment: this one's, with the variables given set.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::wstring> entries;
    const wchar_t* own = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings with an empty one at its end, hence the step
    // of length plus one.
    for (const wchar_t* p = own; p != nullptr && *p != 0; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        bool replaced = false;
        for (const auto& [name, value] : set) {
            const std::wstring prefix = wideText(name) + L"=";
            // The prefix includes the equals sign, so setting PATH does not remove PATHEXT. Case
            // is ignored because Windows ignores it in variable names.
            if (entry.size() >= prefix.size() &&
                _wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0) {
                replaced = true;
            }
        }
        if (!replaced) entries.push_back(entry);
    }
    if (own != nullptr) FreeEnvironmentStringsW(const_cast<wchar_t*>(own));
    for (const auto& [name, value] : set)
        entries.push_back(wideText(name) + L"=" + wideText(value));
    // Windows expects the block sorted by name without regard to case.
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    // Each entry already ends in a null; this additional one is the empty string that ends the
    // block.
    return block + L'\0';
}

// What the system's loader ends a process with when it could not even run the program: a
// library not found, not initialised or of the wrong kind. No program of the tests ends so.
bool endedInTheLoader(DWORD code) {
    switch (code) {
        case 0xC0000135:  // STATUS_DLL_NOT_FOUND
        case 0xC0000138:  // STATUS_ORDINAL_NOT_FOUND
        case 0xC0000139:  // STATUS_ENTRYPOINT_NOT_FOUND
        case 0xC0000142:  // STATUS_DLL_INIT_FAILED
        case 0xC000007B:  // STATUS_INVALID_IMAGE_FORMAT
            return true;
        default:
            return false;
    }
}

// One start of the program; false, with the reason, when it did not run.
bool runOnce(const std::vector<std::string>& argv, const RunOptions& options,
             const std::string& outPath, const std::string& errPath, RunResult& result,
             std::string& why) {
    const std::string& cwd = options.cwd;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const std::wstring inPath = options.input.empty() ? L"NUL" : wideText(options.input);
    const Handle in(
        CreateFileW(inPath.c_str(), GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr));
    const Handle out(CreateFileW(wideText(outPath).c_str(), GENERIC_WRITE, share, &inherit,
                                 CREATE_ALWAYS, 0, nullptr));
    const Handle err(CreateFileW(wideText(errPath).c_str(), GENERIC_WRITE, share, &inherit,
                                 CREATE_ALWAYS, 0, nullptr));
    if (in.get() == INVALID_HANDLE_VALUE || out.get() == INVALID_HANDLE_VALUE ||
        err.get() == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open the files that capture the program's output");
    }
    std::wstring commandLine;
    for (const std::string& arg : argv) {
        commandLine += (commandLine.empty() ? L"" : L" ") + quoted(wideText(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    const std::wstring folder = wideText(cwd);
    std::wstring environment;
    if (!options.environment.empty()) environment = environmentBlock(options.environment);
    const std::wstring program = wideText(argv.at(0));
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT,
                       environment.empty() ? nullptr : environment.data(),
                       cwd.empty() ? nullptr : folder.c_str(), &startup, &process) == 0) {
        why = "CreateProcessW: " + xbmbase::systemErrorWords(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    const Handle child(process.hProcess);
    WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(child.get(), &code)) {
        why = "GetExitCodeProcess: " + xbmbase::systemErrorWords(GetLastError());
        return false;
    }
    if (endedInTheLoader(code)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
        why = std::string("the loader ended it with ") + text;
        return false;
    }
    result.status = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(child.get(), &memory, sizeof memory)) {
        result.peakBytes = memory.PeakWorkingSetSize;
    }
    return true;
}

}  // namespace

RunResult runProgramWith(const std::vector<std::string>& argv, const RunOptions& options) {
    const ScratchDir capture;
    const std::string outPath = options.output.empty() ? capture.path() + "/out" : options.output;
    const std::string errPath = capture.path() + "/err";
    RunResult result;
    // Wine on a busy machine now and then fails to start a process on its own: CreateProcessW
    // fails, or the new process ends in the loader before a line of the program ran. Such a
    // start says nothing of the program, so it is made again after a pause, a few times; a
    // program that still does not start fails the test saying so, and is never taken for the
    // program's answer.
    std::string why;
    for (int attempt = 1; !runOnce(argv, options, outPath, errPath, result, why); ++attempt) {
        if (attempt == 5) {
            throw std::runtime_error(argv.at(0) + " did not start, " + std::to_string(attempt) +
                                     " times: " + why);
        }
        Sleep(static_cast<DWORD>(200 * attempt));
    }
    if (options.output.empty()) result.out = withLineFeeds(readFile(outPath));
    result.err = withLineFeeds(readFile(errPath));
    return result;
}

#else
namespace {

// Makes the null-terminated array that execve wants. The pointers lead into the strings given,
// which must outlive the result and must not be changed or moved meanwhile.
std::vector<char*> pointers(std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (std::string& a : argv) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        // An error ends the loop just like end of file. On Linux, reading the master side of a
        // pseudo-terminal fails with EIO once the other side is closed, so that is the usual way
        // out here.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

namespace {

// Everything the child needs, made before the fork: the child only makes system calls.
struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    // These point into the strings of argv and environment above. Moving a Spawn keeps those
    // strings in place, but a copy would hold pointers into the Spawn it was copied from.
    std::vector<char*> args;
    std::vector<char*> env;
    std::string input;
    std::string out;
    std::string err;
    std::string cwd;
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int64_t fileSizeLimit = -1;
    bool append = false;
};

// Does the allocating and the user lookup in the parent, since after a fork the child of a
// threaded process may find locks held by threads that no longer exist.
Spawn prepare(const std::vector<std::string>& argv, const RunOptions& options,
              const std::string& capture) {
    Spawn spawn;
    spawn.argv = argv;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The equals sign belongs to the match, so HOME does not remove HOMEPAGE. The inherited
        // entry has to go, or the name would stand in the environment twice.
        for (const auto& [name, value] : options.environment)
            replaced = replaced || entry.starts_with(name + "=");
        if (!replaced) spawn.environment.push_back(entry);
    }
    for (const auto& [name, value] : options.environment)
        spawn.environment.push_back(name + "=" + value);
    // Taken only now that both vectors are complete, because a later push_back could move the
    // strings and leave the pointers dangling.
    spawn.args = pointers(spawn.argv);
    spawn.env = pointers(spawn.environment);
    spawn.input = options.input.empty() ? "/dev/null" : options.input;
    spawn.out = options.output.empty() ? capture + "/out" : options.output;
    spawn.err = capture + "/err";
    spawn.cwd = options.cwd;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // Changing the user takes root's rights. For other users asNobody has no effect and the
    // program runs as the current user.
    if (options.asNobody && ::geteuid() == 0) {
        if (!nobodyIds(uid, gid)) throw std::runtime_error("no user nobody");
        spawn.drop = true;
        spawn.uid = uid;
        spawn.gid = gid;
    }
    spawn.fileSizeLimit = options.fileSizeLimit;
    spawn.append = options.appendOutput;
    return spawn;
}

// inputFd: a descriptor for standard input instead of spawn.input.
pid_t start(Spawn& spawn, int inputFd) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid != 0) return pid;
    // What the tests' own process does with signals is not the program's.
    sigset_t none;
    // A blocked signal stays blocked across execve, so the mask is emptied here.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal also stays ignored across execve. StartedXbm ignores SIGPIPE in the tests'
    // process, and without this reset the program would inherit that.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
    // The files are opened before the change of folder and of user, so relative paths count from
    // the tests' folder and the capture files are opened with the tests' rights.
    const int in = inputFd >= 0 ? inputFd : ::open(spawn.input.c_str(), O_RDONLY);
    const int out =
        ::open(spawn.out.c_str(), O_WRONLY | O_CREAT | (spawn.append ? O_APPEND : O_TRUNC), 0600);
    const int err = ::open(spawn.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Only the three standard streams, so that a limit on open files means what it says.
    ::close_range(3, ~0u, 0);
    // From here on relative paths count from the new folder, and that includes a relative argv[0]
    // in the execve below.
    if (!spawn.cwd.empty() && ::chdir(spawn.cwd.c_str()) != 0) ::_exit(126);
    // Any negative value leaves the limit alone, while 0 is a real limit that forbids writing a
    // single byte. It also counts for standard output and error, since both are files here.
    if (spawn.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(spawn.fileSizeLimit),
                           static_cast<rlim_t>(spawn.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // The order matters: groups, then group, then user. Once setuid has given up root, the other
    // two calls would be refused.
    if (spawn.drop &&
        (::setgroups(0, nullptr) != 0 || ::setgid(spawn.gid) != 0 || ::setuid(spawn.uid) != 0)) {
        ::_exit(126);
    }
    ::execve(spawn.args[0], spawn.args.data(), spawn.env.data());
    ::_exit(127);
}

}  // namespace

RunResult runProgramWith(const std::vector<std::string>& argv, const RunOptions& options) {
    const ScratchDir capture;
    Spawn spawn = prepare(argv, options, capture.path());
    const pid_t pid = start(spawn, -1);
    int raw = 0;
    rusage usage{};
    ::wait4(pid, &raw, 0, &usage);
    RunResult result;
    result.status = statusOf(raw);
    if (options.output.empty()) result.out = readFile(spawn.out);
    result.err = readFile(spawn.err);
    result.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts KiB
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

StartedXbm::StartedXbm(const std::vector<std::string>& args, const RunOptions& options) {
    // A program that ended early must fail the test, not end it.
    ::signal(SIGPIPE, SIG_IGN);
    capture_ = std::make_unique<ScratchDir>();
    std::vector<std::string> argv{xbmFor(options)};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawn spawn = prepare(argv, options, capture_->path());
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_ = start(spawn, pipe[0]);
    ::close(pipe[0]);
    input_ = pipe[1];
}

// A test that gave up early leaves neither a running program nor a zombie behind: one that was not
// yet reaped is killed and waited for.
StartedXbm::~StartedXbm() {
    closeInput();
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw_, 0);
    }
}

// Writes everything, in pieces if the pipe takes less at a time, and blocks while the pipe is
// full. With SIGPIPE ignored, a program that has ended makes write return -1, which becomes the
// exception; so does a call after closeInput.
void StartedXbm::feed(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("the program takes no more input");
        done += static_cast<size_t>(n);
    }
}

// The program sees the end of its input once this end is closed. A second call does nothing, as
// the descriptor is then -1, which is why the destructor may call it again.
void StartedXbm::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

// Call this before wait or waitUntil has seen the end: a reaped process id may be given to another
// process.
void StartedXbm::signal(int number) const { ::kill(pid_, number); }

// Polls about every 2 ms until the condition holds or the program ends; there is no time limit.
// The condition is tested once more after the end was noticed, so that what the program wrote last
// still counts.
bool StartedXbm::waitUntil(const std::function<bool()>& condition) {
    for (;;) {
        if (condition()) return true;
        if (ended_) return false;
        if (::waitpid(pid_, &raw_, WNOHANG) == pid_) ended_ = true;
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Does not close the input, so for a program that reads to the end of its input call closeInput
// first. If waitUntil has already reaped the program, raw_ holds its status and a second waitpid
// would find no child.
RunResult StartedXbm::wait() {
    if (!ended_) {
        ::waitpid(pid_, &raw_, 0);
        ended_ = true;
    }
    RunResult result;
    result.status = statusOf(raw_);
    result.out = readFile(capture_->path() + "/out");
    result.err = readFile(capture_->path() + "/err");
    return result;
}

std::vector<std::string> StartedXbm::unnamedIn(const std::string& folder) const {
    std::vector<std::string> found;
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error) return found;
    // The system names such a file "FOLDER/#INODE (deleted)".
    const std::string prefix = real.string() + "/#";
    const std::string suffix = " (deleted)";
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    // The program may close a descriptor or end while it is looked at.
    for (fs::directory_iterator it(fds, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(it->path(), gone).string();
        if (!gone && target.starts_with(prefix) && target.ends_with(suffix) &&
            target.find('/', prefix.size()) == std::string::npos) {
            found.push_back(it->path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Returns false and leaves both numbers untouched when the system has no such user.
bool nobodyIds(uint32_t& uid, uint32_t& gid) {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

namespace {

constexpr fs::perms kAnyUserEnters = fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;

// Removed when the process ends, with everything copied into it.
struct AnyUserFolder {
    AnyUserFolder() { fs::permissions(dir.path(), kAnyUserEnters); }
    ScratchDir dir;
};

const std::string& anyUserFolder() {
    static const AnyUserFolder folder;
    return folder.dir.path();
}

}  // namespace

const std::string& xbmForAnyUser() {
    static const std::string program = [] {
        const fs::path built(XBM_PROGRAM);
        const fs::path folder(anyUserFolder());
        // The program finds its libraries and the module beside itself.
        for (const fs::directory_entry& entry : fs::directory_iterator(built.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (entry.path() != built &&
                !(name.starts_with("lib") && name.find(".so") != std::string::npos))
                continue;
            fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing);
            fs::permissions(folder / name, kAnyUserEnters);
        }
        return (folder / built.filename()).string();
    }();
    return program;
}

std::string copyForAnyUser(const std::string& file) {
    const fs::path copy = fs::path(anyUserFolder()) / fs::path(file).filename();
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, kAnyUserEnters);
    return copy.string();
}

namespace {

// xbm with one of its streams on a pseudo-terminal (of the given size, when given) and the
// other in a file: standard error on the terminal for the progress line, or standard output
// for a picture, whose line ends the terminal then leaves as they are.
RunResult runXbmWithTerminal(const std::vector<std::string>& argsIn, const winsize* size,
                             bool outputOnTerminal) {
    std::vector<std::string> argv{XBM_PROGRAM};
    argv.insert(argv.end(), argsIn.begin(), argsIn.end());
    std::vector<char*> args = pointers(argv);
    const ScratchDir capture;
    const std::string filePath = capture.path() + "/captured";
    int master = -1;
    // forkpty puts all three standard streams of the child on the terminal; one of them is
    // replaced by the file below.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        if (outputOnTerminal) {
            // Done in the child before the program starts, so that not even its first line passes
            // through the terminal's output processing.
            termios modes{};
            if (::tcgetattr(STDOUT_FILENO, &modes) != 0) ::_exit(126);
            modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // "\n" stays "\n"
            if (::tcsetattr(STDOUT_FILENO, TCSANOW, &modes) != 0) ::_exit(126);
        }
        const int file = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0) ::_exit(126);
        ::dup2(file, outputOnTerminal ? 2 : 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    RunResult result;
    std::string& onTerminal = outputOnTerminal ? result.out : result.err;
    // Read before waiting: a child that fills the terminal's buffer would block, and a parent
    // already in waitpid would never empty it.
    onTerminal = slurp(master);  // ends when the child closes the terminal
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ::close(master);
    result.status = statusOf(raw);
    (outputOnTerminal ? result.err : result.out) = readFile(filePath);
    return result;
}

}  // namespace

RunResult runXbmOnTerminal(const std::vector<std::string>& args) {
    // Output processing stays on in this mode, so line ends in result.err arrive as CR LF.
    return runXbmWithTerminal(args, nullptr, false);
}

RunResult runXbmDrawingOnTerminal(const std::vector<std::string>& args, uint16_t columns,
                                  uint16_t rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    return runXbmWithTerminal(args, &size, true);
}

#endif

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return runProgramWith(argv, options);
}

// Changes the environment of this whole process, so programs started during the object's life
// inherit it. A setting without a value removes the variable.
ScopedEnvironment::ScopedEnvironment(const std::vector<Setting>& settings) {
    for (const auto& [name, value] : settings) {
#ifdef _WIN32
        const std::wstring wideName = wideText(name);
        // With no buffer the call returns the size needed, including the terminating null, or 0
        // when the variable is not set. For the value abc that is 4.
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
        std::optional<std::string> old;
        if (length > 0) {
            std::wstring text(length, L'\0');
            const DWORD got = GetEnvironmentVariableW(wideName.c_str(), text.data(), length);
            // The second call returns the length without the null, 3 for abc, so this cuts the
            // terminator off.
            text.resize(got);
            old = xbmbase::toUtf8(std::u16string(text.begin(), text.end()));
        }
        saved_.emplace_back(name, old);
        SetEnvironmentVariableW(wideName.c_str(), value ? wideText(*value).c_str() : nullptr);
#else
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Backwards, so that a name given twice ends up with its first value: A is 1, then set to 2
    // and 3; saved are 1 and 2, and undoing sets 2 and then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
#ifdef _WIN32
        SetEnvironmentVariableW(wideText(it->first).c_str(),
                                it->second ? wideText(*it->second).c_str() : nullptr);
#else
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
#endif
    }
}

RunResult runXbm(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{XBM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, cwd);
}

RunResult runXbmWith(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{xbmFor(options)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgramWith(argv, options);
}

size_t Pixels::count() const {
    return static_cast<size_t>(std::count(black.begin(), black.end(), 1));
}

// Gives both sizes in every case, and for equal sizes also the first differing pixel, row by row
// from the top. Pixels of pictures with different sizes are not compared, as their coordinates do
// not correspond.
std::string describeDifference(const Pixels& have, const Pixels& want) {
    std::ostringstream text;
    text << "have " << have.width << " x " << have.height << ", want " << want.width << " x "
         << want.height;
    if (have.width == want.width && have.height == want.height) {
        for (int32_t y = 0; y < want.height; ++y) {
            for (int32_t x = 0; x < want.width; ++x) {
                if (have.at(x, y) != want.at(x, y)) {
                    text << "; first difference at (" << x << ", " << y << "): have "
                         << (have.at(x, y) ? "black" : "white");
                    return text.str();
                }
            }
        }
    }
    return text.str();
}

Pixels readPbm(const std::string& path) {
    const std::string bytes = readFile(path);
    size_t at = 0;
    // Skips white space and comments from # to the line end, then returns the next word and leaves
    // at on the character after it. At the end of the file the word is empty, and std::stoi throws
    // on that.
    const auto token = [&]() -> std::string {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = token();
    Pixels p;
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    p.black.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height), 0);
    if (magic == "P1") {
        // In P1 the digits may stand without spaces between them, so this reads single characters
        // and not words. Any character other than 1 counts as white.
        for (size_t i = 0; i < p.black.size(); ++i) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at >= bytes.size()) throw std::runtime_error(path + ": P1 data ends early");
            p.black[i] = bytes[at++] == '1' ? 1 : 0;
        }
    } else if (magic == "P4") {
        // Exactly one white space character separates the height from the data. Skipping more
        // could eat pixel bytes that happen to look like white space, such as 0x0A.
        ++at;
        // Each row is filled up to whole bytes: a width of 10 takes 2 bytes.
        const size_t stride = (static_cast<size_t>(p.width) + 7) / 8;
        if (bytes.size() < at + stride * static_cast<size_t>(p.height)) {
            throw std::runtime_error(path + ": P4 data ends early");
        }
        for (int32_t y = 0; y < p.height; ++y) {
            for (int32_t x = 0; x < p.width; ++x) {
                // The leftmost pixel is in the highest bit. For x = 10 this takes byte 1 of the
                // row and shifts it right by 7 - 2 = 5.
                const auto byte = static_cast<unsigned char>(
                    bytes[at + static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)]);
                p.black[static_cast<size_t>(y) * static_cast<size_t>(p.width) +
                        static_cast<size_t>(x)] = static_cast<uint8_t>((byte >> (7 - x % 8)) & 1);
            }
        }
    } else {
        throw std::runtime_error(path + ": not PBM (" + magic + ")");
    }
    return p;
}

Pixels readXbm(const xbmhost::Module& m, const std::string& path) {
    xbmhost::Bitmap bitmap;
    const xbmhost::Status status = m.load(path, bitmap);
    // A failed load becomes an exception that carries the module's message, so a test does not go
    // on with an empty picture.
    if (!status.ok()) throw std::runtime_error(path + ": " + status.message);
    Pixels p;
    p.width = bitmap.width();
    p.height = bitmap.height();
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) p.black.push_back(bitmap.pixel(x, y) ? 1 : 0);
    }
    return p;
}

// A repeatable noise picture: the same size and seed give the same pixels on every system, because
// unsigned arithmetic wraps at 32 bits. width * height must fit in an int32_t.
Pixels pattern(int32_t width, int32_t height, uint32_t seed) {
    Pixels p;
    p.width = width;
    p.height = height;
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bit 16 because the low bits of such a generator are poor: bit 0 merely alternates.
        // With seed 0 the first state is 1103527590, shifted 16838, which is even, so the first
        // pixel is white.
        p.black.push_back(static_cast<uint8_t>((state >> 16) & 1));
    }
    return p;
}

std::string xbmText(const Pixels& p, const std::string& name) {
    std::ostringstream text;
    text << "#define " << name << "_width " << p.width << "\n#define " << name << "_height "
         << p.height << "\nstatic unsigned char " << name << "_bits[] = {\n";
    const int32_t stride = (p.width + 7) / 8;
    int entries = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t b = 0; b < stride; ++b) {
            unsigned value = 0;
            // Stops at the width, so the padding bits of the last byte stay 0. A black row of
            // width 10 gives 0xff, 0x03.
            for (int32_t k = 0; k < 8 && b * 8 + k < p.width; ++k) {
                if (p.at(b * 8 + k, y)) value |= 1u << k;  // XBM keeps the first pixel in bit 0
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", value);
            // The separator goes in front of an entry, so no comma follows the last one. Entries
            // 12, 24 and so on begin a new line.
            text << (entries == 0 ? "   " : entries % 12 == 0 ? ",\n   " : ", ") << hex;
            ++entries;
        }
    }
    text << "};\n";
    return text.str();
}

std::string pbmBytes(const Pixels& p) {
    std::string out = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    const int32_t stride = (p.width + 7) / 8;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t b = 0; b < stride; ++b) {
            unsigned value = 0;
            for (int32_t k = 0; k < 8 && b * 8 + k < p.width; ++k) {
                // PBM keeps the first pixel in the highest bit, opposite to XBM: a black row of
                // width 10 gives 0xff, 0xc0.
                if (p.at(b * 8 + k, y)) value |= 0x80u >> k;
            }
            out += static_cast<char>(value);
        }
    }
    return out;
}

namespace {

// The CRC that PNG chunks use, one bit at a time with the lowest bit first. The text 123456789
// gives 0xCBF43926.
uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data. An empty
// chunk therefore has length 0 but still a checksum over its four type letters.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putBig32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    putBig32(out, crc32(body));
}

}  // namespace

// Returns the bytes of the picture before compression, with a filter byte in front of each
// scanline. Interlaced, the seven Adam7 passes follow each other like small pictures of their own;
// otherwise a single pass takes every pixel.
std::string pngScanlines(const Pixels& p, bool interlaced) {
    struct Pass {
        int32_t x0, y0, dx, dy;
    };
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
    std::string out;
    for (const Pass& pass : passes) {
        // With a width of 4 the second pass, which starts at column 4, has no columns, and not
        // even its filter bytes may be written. A pass without rows needs no such test, since the
        // loop below does not run.
        if (pass.x0 >= p.width) continue;  // a pass of no column has no scanlines
        for (int32_t y = pass.y0; y < p.height; y += pass.dy) {
            out += '\0';
            unsigned byte = 0;
            int bits = 0;
            for (int32_t x = pass.x0; x < p.width; x += pass.dx) {
                // In greyscale 1 is white, so the bit is the opposite of the black flag.
                byte = (byte << 1) | (p.at(x, y) ? 0u : 1u);
                if (++bits == 8) {
                    out += static_cast<char>(byte);
                    byte = 0;
                    bits = 0;
                }
            }
            // The samples of a partial last byte belong in its high bits: two white pixels give 3,
            // shifted by 6 to 0xC0.
            if (bits != 0) out += static_cast<char>(byte << (8 - bits));
        }
    }
    return out;
}

std::string pngFile(uint32_t width, uint32_t height, bool interlaced, const std::string& scanlines,
                    bool complete, int depth) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBig32(header, width);
    putBig32(header, height);
    header += static_cast<char>(depth);
    header += std::string("\x00\x00\x00", 3);  // greyscale, deflate, filter 0
    header += static_cast<char>(interlaced ? 1 : 0);
    putChunk(png, "IHDR", header);
    std::string z = "\x78\x01";
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, scanlines.size() - at);
        const bool last = complete && at + n == scanlines.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(scanlines, at, n);
        at += n;
    } while (at < scanlines.size());
    if (complete) {
        uint32_t a = 1;
        uint32_t b = 0;
        for (const char c : scanlines) {
            a = (a + static_cast<unsigned char>(c)) % 65521;
            b = (b + a) % 65521;
        }
        putBig32(z, (b << 16) | a);
    }
    putChunk(png, "IDAT", z);
    putChunk(png, "IEND", "");
    return png;
}

std::string pngBytes(const Pixels& p, bool interlaced) {
    return pngFile(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), interlaced,
                   pngScanlines(p, interlaced), true);
}

// Names are relative to the folder, in UTF-8 with forward slashes on every system, and folders end
// in a slash. They are sorted because the order of a directory iterator is unspecified.
std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fsPath(folder))) {
        const std::u8string relative =
            fs::relative(entry.path(), fsPath(folder)).generic_u8string();
        std::string name(relative.begin(), relative.end());
        if (entry.is_directory()) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::pair<std::string, std::string>> readTree(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : listTree(folder)) {
        // The slash that listTree adds marks the folders, which have no content to read. The
        // sorted order is kept, so two trees can be compared as plain vectors.
        if (name.back() != '/') files.emplace_back(name, readFile(folder + "/" + name));
    }
    return files;
}

namespace {

// Bits of a deflate stream, first bit in the lowest place.
class BitWriter {
public:
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) put((value >> i) & 1u);
    }
    // A Huffman code goes out from its highest bit.
    void code(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) put((value >> i) & 1u);
    }
    // Call once, after the last bit. An unfinished byte goes out with zeros in its unused high
    // places.
    std::string finish() {
        if (used_ != 0) out_ += static_cast<char>(byte_);
        return out_;
    }

private:
    void put(uint32_t bit) {
        // Each bit goes to the next free place from the bottom, and a full byte is written out at
        // once.
        byte_ = static_cast<uint8_t>(byte_ | (bit << used_));
        if (++used_ == 8) {
            out_ += static_cast<char>(byte_);
            byte_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    uint8_t byte_ = 0;
    int used_ = 0;
};

// A zlib stream of `count` zero bytes: one fixed-code block of a literal 0 and then copies
// of 258 bytes from one back, the rest as literals.
std::string zlibZeros(uint64_t count) {
    // For 600 bytes this writes one literal, two copies that cover 516, and 83 more literals. A
    // copy costs 13 bits, so a huge count still gives a small stream.
    BitWriter w;
    w.bits(1, 1);  // the last block
    w.bits(1, 2);  // fixed codes
    uint64_t left = count;
    const auto literalZero = [&] {
        // The fixed codes of the literals 0 to 143 are 8 bits long and start at 0x30, so this is
        // the literal 0.
        w.code(0x30, 8);
        --left;
    };
    // A copy from one back needs a byte already written, so one literal comes first, unless
    // nothing is to be written at all.
    if (left > 0) literalZero();
    while (left >= 258) {
        // Symbols 280 to 287 have 8-bit codes from 0xC0 upwards, hence 0xC5. Neither this length
        // nor distance 1 takes extra bits.
        w.code(0xC5, 8);  // length 258: symbol 285
        w.code(0, 5);     // distance 1
        left -= 258;
    }
    while (left > 0) literalZero();
    w.code(0, 7);  // end of block
    std::string out = "\x78\x01";
    out += w.finish();
    // Adler-32 of zeros: a stays 1, b adds 1 per byte.
    putBig32(out, static_cast<uint32_t>(count % 65521) << 16 | 1u);
    return out;
}

}  // namespace

// Builds the file without holding the picture: black samples and filter bytes are all 0, so the
// number of raw bytes is enough, and sizes far too large for Pixels stay cheap.
std::string blackPng(uint32_t width, uint32_t height, bool interlaced, uint32_t texts) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBig32(header, width);
    putBig32(header, height);
    header += std::string("\x01\x00\x00\x00", 4);  // 1 bit, greyscale, deflate, filter 0
    header += static_cast<char>(interlaced ? 1 : 0);
    putChunk(out, "IHDR", header);
    // A text chunk is a keyword, a null byte and the text. The length 3 is needed to carry the
    // null.
    for (uint32_t i = 0; i < texts; ++i) putChunk(out, "tEXt", std::string("k\0v", 3));
    // Every scanline: filter byte 0 and its samples, all 0.
    uint64_t raw = 0;
    // Counts columns and rows of a pass by rounding up: width 10 from column 4 in steps of 8 gives
    // (6 + 7) / 8 = 1 column. The sums are 64-bit, since large sizes would overflow 32 bits. As in
    // pngScanlines, a pass without columns adds nothing.
    const auto addPass = [&](uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
        const uint64_t columns = width > x0 ? (uint64_t{width} - x0 + dx - 1) / dx : 0;
        const uint64_t rows = height > y0 ? (uint64_t{height} - y0 + dy - 1) / dy : 0;
        // One filter byte plus the packed samples per row: 10 x 10 without interlacing gives 10 *
        // (1 + 2) = 30 bytes.
        if (columns != 0) raw += rows * (1 + (columns + 7) / 8);
    };
    if (interlaced) {
        constexpr uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : kAdam7) addPass(p[0], p[1], p[2], p[3]);
    } else {
        addPass(0, 0, 1, 1);
    }
    putChunk(out, "IDAT", zlibZeros(raw));
    putChunk(out, "IEND", {});
    return out;
}

std::string blackPngWith(const char* type, const std::string& data) {
    std::string out = blackPng(8, 2, false);
    std::string chunk;
    putChunk(chunk, type, data);
    constexpr size_t kAfterHeader = 8 + 12 + 13;  // the signature and IHDR
    return out.insert(kAfterHeader, chunk);
}

std::string deflatedZeros(uint64_t count) { return zlibZeros(count); }

std::string missingFileWords() {
#ifdef _WIN32
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(words), length);
    if (words != nullptr) LocalFree(words);
    // Without its full stop: the code follows.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                             text.back() == u'.')) {
        text.pop_back();
    }
    const std::string reason = xbmbase::toUtf8(text) + " (error 2)";
#else
    const std::string reason = std::generic_category().message(ENOENT);
#endif
    return "the file could not be opened: " + reason + " (FLT_ERR_OPEN)";
}

const xbmhost::Module& module() {
    // Loaded at the first call and then shared until the process ends. If open throws, the next
    // call tries again.
    static const xbmhost::Module loaded = xbmhost::Module::open(XBM_MODULE_PATH);
    return loaded;
}

}  // namespace xbmtest
