/* Kernel services: heap, files and palette, shared by the host and the filter module. One
 * instance per process. Every function is safe to call from several threads, each on its own
 * handles. */
#ifndef XBMFILTER_KERNEL_QUARNEL_H
#define XBMFILTER_KERNEL_QUARNEL_H

#include <stdint.h>

#include "xbmfilter/filter.h"

#if defined(_WIN32)
#define QUARNEL_API __declspec(dllimport)
#elif defined(__GNUC__)
#define QUARNEL_API __attribute__((visibility("default")))
#else
#define QUARNEL_API
#endif
#ifdef QUARNEL_BUILDING
#undef QUARNEL_API
#if defined(_WIN32)
#define QUARNEL_API
#else
#define QUARNEL_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The ordinals under which the toolkit's kernel exports each operation. */
enum {
    QUARNEL_ORDINAL_ALLOC = 135,
    QUARNEL_ORDINAL_FREE = 137,
    QUARNEL_ORDINAL_COPY = 144,
    QUARNEL_ORDINAL_FILL = 146,
    QUARNEL_ORDINAL_CLOSE = 183,
    QUARNEL_ORDINAL_OPEN = 184,
    QUARNEL_ORDINAL_READ = 185,
    QUARNEL_ORDINAL_SEEK = 187,
    QUARNEL_ORDINAL_WRITE = 188,
    QUARNEL_ORDINAL_SET_PALETTE = 216
};

/* Open flags and permissions in their common encoding. */
enum {
    QUARNEL_OPEN_READ = 0x0,
    QUARNEL_OPEN_WRITE = 0x1,
    QUARNEL_OPEN_READ_WRITE = 0x2,
    QUARNEL_OPEN_CREATE = 0x100,
    QUARNEL_PERMIT_WRITE = 0x80,
    QUARNEL_PERMIT_READ = 0x100
};

enum { QUARNEL_SEEK_START = 0, QUARNEL_SEEK_CURRENT = 1, QUARNEL_SEEK_END = 2 };

QUARNEL_API void* QuarnelAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* tag);
QUARNEL_API void QuarnelFree(void* block, int32_t line, const char16_t* tag);
QUARNEL_API void QuarnelCopy(void* dst, const void* src, uint32_t count);
QUARNEL_API void QuarnelFill(void* dst, int32_t value, uint32_t count);
QUARNEL_API int32_t QuarnelOpen(const char16_t* name, int32_t flags, int32_t permission);
QUARNEL_API void QuarnelClose(int32_t handle);
QUARNEL_API int32_t QuarnelRead(int32_t handle, void* buffer, uint32_t count);
QUARNEL_API int32_t QuarnelWrite(int32_t handle, const void* buffer, uint32_t count);
QUARNEL_API int64_t QuarnelSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                int32_t origin);
QUARNEL_API void QuarnelSetPalette(BitmapRecord* bitmap, const uint32_t* colors, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
