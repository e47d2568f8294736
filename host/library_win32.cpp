#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <stdexcept>
#include <string>

#include "library.h"
#include "xbmbase/utf.h"
#include "xbmfilter/filterhost.h"

namespace xbmhost::library {
namespace {

std::string toUtf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string errorWords(DWORD code) {
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text = toUtf8(words, static_cast<int>(length));
    if (words != nullptr) LocalFree(words);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) text = "unknown error";
    return text + " (error " + std::to_string(code) + ")";
}

std::string lastErrorWords() { return errorWords(GetLastError()); }

}  // namespace

void* open(const std::string& path) {
    const std::u16string wide = xbmbase::toUtf16(path);
    // The kernel library is looked for beside the module first, wherever the program runs.
    HMODULE library = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        throw std::runtime_error("cannot load the filter module " + path + ": " + lastErrorWords());
    }
    return library;
}

void* entry(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close(void* library) noexcept { FreeLibrary(static_cast<HMODULE>(library)); }

std::string besideProgram() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) return "xbmfilter.dll";
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        if (self.size() >= 32768) return "xbmfilter.dll";
        self.resize(self.size() * 2);
    }
    const size_t separator = self.find_last_of(L"\\/");
    const std::wstring folder = separator == std::wstring::npos ? L"." : self.substr(0, separator);
    return toUtf8(folder.c_str(), static_cast<int>(folder.size())) + "\\xbmfilter.dll";
}

std::string systemErrorWords(uint32_t code) { return errorWords(code); }

}  // namespace xbmhost::library
