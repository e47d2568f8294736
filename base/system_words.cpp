/*
 * Turns a system error number into text. On Windows the message from FormatMessageW is converted
 * with toUtf8, trimmed at its end and followed by the code; elsewhere the standard library's errno
 * text is returned as it is, without the code.
 */
#include "xbmbase/system_words.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>

#include "xbmbase/utf.h"
#else
#include <system_error>
#endif

namespace xbmbase {

#ifdef _WIN32
namespace {

// FormatMessageW allocates the buffer itself here, so LocalFree must release it, not delete.
struct LocalFreer {
    void operator()(wchar_t* block) const noexcept { LocalFree(block); }
};

}  // namespace

std::string systemErrorWords(uint32_t code) {
    wchar_t* words = nullptr;
    // No insert arguments are passed, so placeholders in a message must be left unexpanded.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(words);
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::string text = words == nullptr
                           ? std::string()
                           : toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(words),
                                                        static_cast<size_t>(length)));
    // The message is a sentence of its own; here it is followed by its code.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    // Reached when the lookup failed and left words null, or when trimming took everything.
    if (text.empty()) text = "unknown error";
    return text + " (error " + std::to_string(code) + ")";
}
#else
std::string systemErrorWords(uint32_t code) {
    return std::generic_category().message(static_cast<int>(code));
}
#endif

}  // namespace xbmbase
