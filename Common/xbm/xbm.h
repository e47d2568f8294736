// The module's entry points and the DXF check that keeps drawings away from the XBM parser.
#pragma once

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

// 1 for a DXF drawing (the file is then left at 0), FLT_ERR_FORMAT for anything else, and
// FLT_ERR_NO_MEMORY when the probe buffer cannot be had.
[[nodiscard]] int32_t xbmIsDxf(const InfoRequest* request);

}  // namespace xbm
