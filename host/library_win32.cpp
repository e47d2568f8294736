/*
 * Loads the filter module through the Windows loader and builds its default path in the folder of
 * the running program. The loader works in UTF-16, so a path is converted on its way into open()
 * and again on its way out of besideProgram(). The bare file name is the fallback when the
 * program's path cannot be had.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <stdexcept>
#include <string>

#include "library.h"
#include "xbmbase/system_words.h"
#include "xbmbase/utf.h"
#include "xbmfilter/filterhost.h"

namespace xbmhost::library {
namespace {

std::string toUtf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    // The first call only measures. With an explicit length the count includes no terminator, so
    // the string holds exactly the text.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string lastErrorWords() { return xbmbase::systemErrorWords(GetLastError()); }

}  // namespace

void* open(const std::string& path) {
    const std::u16string wide = xbmbase::nameToUtf16(path);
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
        // A result equal to the buffer size means the path was cut. The buffer then doubles, 260,
        // 520 and so on; 33280 is the last size tried.
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        if (self.size() >= 32768) return "xbmfilter.dll";
        self.resize(self.size() * 2);
    }
    const size_t separator = self.find_last_of(L"\\/");
    // "C:\xbm.exe" leaves "C:", and the backslash joined on below makes it a root path again.
    const std::wstring folder = separator == std::wstring::npos ? L"." : self.substr(0, separator);
    return toUtf8(folder.c_str(), static_cast<int>(folder.size())) + "\\xbmfilter.dll";
}

}  // namespace xbmhost::library
