#include "cli/cli_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ may have defined it
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/fixtures.h"
#ifdef _WIN32
#include "xbmbase/utf.h"
#endif

namespace xbmtest {
namespace fs = std::filesystem;
#ifdef _WIN32
namespace {

std::wstring wideText(const std::string& utf8) {
    const std::u16string text = wide(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// Quoted so that the program's CommandLineToArgvW gives back exactly this argument.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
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
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    const ScratchDir capture;
    const std::string outPath = capture.path() + "/out";
    const std::string errPath = capture.path() + "/err";
    RunResult result;
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        const Handle in(
            CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr));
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
        if (!CreateProcessW(wideText(argv.at(0)).c_str(), commandLine.data(), nullptr, nullptr,
                            TRUE, 0, nullptr, cwd.empty() ? nullptr : folder.c_str(), &startup,
                            &process)) {
            result.status = 127;
            return result;
        }
        CloseHandle(process.hThread);
        const Handle child(process.hProcess);
        WaitForSingleObject(child.get(), INFINITE);
        DWORD code = 0;
        result.status = GetExitCodeProcess(child.get(), &code) ? static_cast<int>(code) : -1;
    }
    result.out = withLineFeeds(readFile(outPath));
    result.err = withLineFeeds(readFile(errPath));
    return result;
}

#else
namespace {

std::vector<char*> pointers(std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (std::string& a : argv) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argvIn, const std::string& cwd) {
    std::vector<std::string> argv = argvIn;
    const ScratchDir capture;
    const std::string outPath = capture.path() + "/out";
    const std::string errPath = capture.path() + "/err";
    std::vector<char*> args = pointers(argv);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    RunResult result;
    result.status = statusOf(raw);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

RunResult runXbmOnTerminal(const std::vector<std::string>& argsIn) {
    std::vector<std::string> argv{XBM_PROGRAM};
    argv.insert(argv.end(), argsIn.begin(), argsIn.end());
    std::vector<char*> args = pointers(argv);
    const ScratchDir capture;
    const std::string outPath = capture.path() + "/out";
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // Standard error stays on the terminal; standard output goes to a file.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) ::_exit(126);
        ::dup2(out, 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    RunResult result;
    result.err = slurp(master);  // ends when the child closes the terminal
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ::close(master);
    result.status = statusOf(raw);
    result.out = readFile(outPath);
    return result;
}

RunResult runXbmDrawingOnTerminal(const std::vector<std::string>& argsIn, uint16_t columns,
                                  uint16_t rows) {
    std::vector<std::string> argv{XBM_PROGRAM};
    argv.insert(argv.end(), argsIn.begin(), argsIn.end());
    std::vector<char*> args = pointers(argv);
    const ScratchDir capture;
    const std::string errPath = capture.path() + "/err";
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        termios modes{};
        if (::tcgetattr(STDOUT_FILENO, &modes) != 0) ::_exit(126);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // "\n" stays "\n"
        if (::tcsetattr(STDOUT_FILENO, TCSANOW, &modes) != 0) ::_exit(126);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) ::_exit(126);
        ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    RunResult result;
    result.out = slurp(master);  // ends when the child closes the terminal
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ::close(master);
    result.status = statusOf(raw);
    result.err = readFile(errPath);
    return result;
}

#endif

ScopedEnvironment::ScopedEnvironment(const std::vector<Setting>& settings) {
    for (const auto& [name, value] : settings) {
#ifdef _WIN32
        const std::wstring wideName = wideText(name);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
        std::optional<std::string> old;
        if (length > 0) {
            std::wstring text(length, L'\0');
            const DWORD got = GetEnvironmentVariableW(wideName.c_str(), text.data(), length);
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

size_t Pixels::count() const { return static_cast<size_t>(std::count(black.begin(), black.end(), 1)); }

std::string describeDifference(const Pixels& have, const Pixels& want) {
    std::ostringstream text;
    text << "have " << have.width << " x " << have.height << ", want " << want.width << " x " << want.height;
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
        for (size_t i = 0; i < p.black.size(); ++i) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at >= bytes.size()) throw std::runtime_error(path + ": P1 data ends early");
            p.black[i] = bytes[at++] == '1' ? 1 : 0;
        }
    } else if (magic == "P4") {
        ++at;
        const size_t stride = (static_cast<size_t>(p.width) + 7) / 8;
        if (bytes.size() < at + stride * static_cast<size_t>(p.height)) {
            throw std::runtime_error(path + ": P4 data ends early");
        }
        for (int32_t y = 0; y < p.height; ++y) {
            for (int32_t x = 0; x < p.width; ++x) {
                const auto byte = static_cast<unsigned char>(bytes[at + static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)]);
                p.black[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)] =
                    static_cast<uint8_t>((byte >> (7 - x % 8)) & 1);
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
    if (!status.ok()) throw std::runtime_error(path + ": " + status.message);
    Pixels p;
    p.width = bitmap.width();
    p.height = bitmap.height();
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) p.black.push_back(bitmap.pixel(x, y) ? 1 : 0);
    }
    return p;
}

Pixels pattern(int32_t width, int32_t height, uint32_t seed) {
    Pixels p;
    p.width = width;
    p.height = height;
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        p.black.push_back(static_cast<uint8_t>((state >> 16) & 1));
    }
    return p;
}

std::string xbmText(const Pixels& p, const std::string& name) {
    std::ostringstream text;
    text << "#define " << name << "_width " << p.width << "\n#define " << name << "_height " << p.height
         << "\nstatic unsigned char " << name << "_bits[] = {\n";
    const int32_t stride = (p.width + 7) / 8;
    int entries = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t b = 0; b < stride; ++b) {
            unsigned value = 0;
            for (int32_t k = 0; k < 8 && b * 8 + k < p.width; ++k) {
                if (p.at(b * 8 + k, y)) value |= 1u << k;  // XBM keeps the first pixel in bit 0
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", value);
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
                if (p.at(b * 8 + k, y)) value |= 0x80u >> k;
            }
            out += static_cast<char>(value);
        }
    }
    return out;
}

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
        if (name.back() != '/') files.emplace_back(name, readFile(folder + "/" + name));
    }
    return files;
}

const xbmhost::Module& module() {
    static const xbmhost::Module loaded = xbmhost::Module::open(XBM_MODULE_PATH);
    return loaded;
}

}  // namespace xbmtest
