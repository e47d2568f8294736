// The module's entry points and the DXF check that keeps drawings away from the XBM parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xbmfilter/filter.h"

#if defined(_WIN32)
#define FLT_EXPORT __declspec(dllexport)
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
FLT_EXPORT int32_t FLT_CALL fltInfo(InfoRequest* request) noexcept;
FLT_EXPORT int32_t FLT_CALL fltLoad(LoadRequest* request) noexcept;
FLT_EXPORT int32_t FLT_CALL fltSave(SaveRequest* request) noexcept;
}

namespace xbm {

inline constexpr char16_t kEntryTag[] = u"Common\\xbm";

// The probe reads this many bytes first, and looks at them for a drawing.
inline constexpr uint32_t kDrawingWindow = 1024;

// The words of a drawing's opening: the first, and the second when the first is "0".
struct Drawing {
    const char* first = nullptr;
    size_t firstLength = 0;
    const char* second = nullptr;
    size_t secondLength = 0;
};

// Whether the n bytes at text (a NUL also ends them) open a DXF drawing: a first word "999" (a
// comment group), or "0" then "SECTION", in either case, split as the C tokeniser splits them
// at blanks, tabs and line breaks. The probe refuses such a file before reading any line.
[[nodiscard]] bool opensADrawing(const char* text, size_t n, Drawing& drawing);

}  // namespace xbm
