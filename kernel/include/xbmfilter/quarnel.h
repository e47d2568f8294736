/* Kernel services: heap, files and palette, shared by the host and the filter module. One
 * instance per process. Every function is safe to call from several threads, each on its own
 * handles. */
/* A handle belongs to whoever opened it: one thread at a time uses it, and it is closed
 * exactly once. A heap block may be released by any thread. No function blocks on another
 * thread's file. */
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

/* count * size bytes, not cleared, aligned for any type; null when the product does not fit
 * in 32 bits or memory runs out. A request for 0 bytes still gets a block of its own. line
 * and tag (a UTF-16 name of the calling unit) name the allocation site. The caller owns the
 * block and gives it back with QuarnelFree. */
QUARNEL_API void* QuarnelAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* tag);
/* Gives back a block from QuarnelAlloc, once; null is ignored. line and tag as for Alloc. */
QUARNEL_API void QuarnelFree(void* block, int32_t line, const char16_t* tag);
/* Copies count bytes; the two ranges may overlap. */
QUARNEL_API void QuarnelCopy(void* dst, const void* src, uint32_t count);
/* Sets count bytes to value's low byte. */
QUARNEL_API void QuarnelFill(void* dst, int32_t value, uint32_t count);
/* Opens a file named by NUL-terminated UTF-16 text (on POSIX turned into a UTF-8 path; an
 * unpaired surrogate fails). flags: QUARNEL_OPEN_READ or QUARNEL_OPEN_READ_WRITE, with
 * QUARNEL_OPEN_CREATE to create a missing file and truncate an existing one. permission, for
 * a created file: QUARNEL_PERMIT_WRITE (readable and writable) or QUARNEL_PERMIT_READ
 * (read-only), on POSIX less the umask. Returns a handle (0 or more), or -1 when the file
 * cannot be opened, is a folder, or memory runs out. Close it with QuarnelClose. */
QUARNEL_API int32_t QuarnelOpen(const char16_t* name, int32_t flags, int32_t permission);
/* Hands the OS what is still pending and releases the handle; an unknown handle is ignored.
 * Nothing is reported: running out of room is reported by the QuarnelWrite that meets it. */
QUARNEL_API void QuarnelClose(int32_t handle);
/* Reads up to count bytes (at most INT32_MAX) at the handle's position into buffer, which
 * the caller owns. Returns the bytes read, 0 at the end of the file, -1 for an error or an
 * unknown handle. */
QUARNEL_API int32_t QuarnelRead(int32_t handle, void* buffer, uint32_t count);
/* Writes count bytes (at most INT32_MAX) at the handle's position. Returns the bytes written:
 * fewer than count when the file system took no more (a full disk), -1 for an unknown handle
 * or when none was written. */
QUARNEL_API int32_t QuarnelWrite(int32_t handle, const void* buffer, uint32_t count);
/* Moves the handle's position to origin (QUARNEL_SEEK_START, _CURRENT or _END) plus the
 * signed 64-bit offset whose halves are offsetHigh and offsetLow. Returns the new position in
 * bytes, or a negative value when the handle is unknown or the position would fall before
 * 0. A seek by 0 from QUARNEL_SEEK_CURRENT asks for the position. */
QUARNEL_API int64_t QuarnelSeek(int32_t handle, int32_t offsetLow, int32_t offsetHigh,
                                int32_t origin);
/* Why the last file call of this thread that failed (open, read, write, seek) failed, in the
 * system's own code: errno on POSIX, GetLastError() on Windows. 0 when the kernel refused on its
 * own (an unknown handle, a seek before 0, a planned failure) or no call failed since the
 * thread's previous QuarnelSystemError, which this one forgets. For the host, which words a
 * result of FLT_ERR_OPEN, _READ, _WRITE or _SEEK with it; the filter module does not import it. */
QUARNEL_API uint32_t QuarnelSystemError(void);
/* For the host, which probes a file through a handle of its own before the filter module loads
 * it by name (the module does not import this): lends `handle`, opened for reading only, to the
 * next QuarnelOpen on this thread of the same UTF-16 `name` for reading, which then gives back
 * that handle, moved to position 0, instead of opening the file again: the load reads the file
 * that was probed, from what the handle's buffer holds. The QuarnelClose that matches such an
 * open leaves the handle open, still the lender's to close. One loan a thread: a later one
 * replaces it, and a handle below 0 ends it; it also ends with the open it serves. name must
 * stay valid until the loan ends. A planned failure of the open (quarnel_testing.h) still
 * fails it. */
QUARNEL_API void QuarnelLend(int32_t handle, const char16_t* name);
/* The same for a save, for the host: lends `file`, a system file (a POSIX descriptor, a
 * Windows HANDLE) that the host made empty and holds open for writing, to the next QuarnelOpen
 * on this thread of the same UTF-16 `name` with QUARNEL_OPEN_CREATE and QUARNEL_OPEN_WRITE or
 * QUARNEL_OPEN_READ_WRITE, which then gives a new handle that writes into it instead of
 * making the file by name: the host puts the file in place itself once the save is over.
 * When that handle cannot be made the open fails; the name is never opened instead. The
 * QuarnelClose that matches writes out what the handle holds and leaves `file` open, the
 * lender's to close. It takes this thread's loan as QuarnelLend does (QuarnelLend(-1, NULL)
 * ends either), and ends with the open it serves. */
QUARNEL_API void QuarnelLendFile(intptr_t file, const char16_t* name);
/* For the host, which opens a file itself to tell what it is before it looks into it (the
 * module does not import this): takes `file`, a descriptor on POSIX or a HANDLE on Windows of a
 * regular file opened for reading only, at its start, as a handle that reads it as one
 * QuarnelOpen of it would, closed by QuarnelClose. -1, `file` still the caller's, when memory
 * runs out or the open is planned to fail (quarnel_testing.h). */
QUARNEL_API int32_t QuarnelAdopt(intptr_t file);
/* Copies count 0x00RRGGBB colours (at most FLT_PALETTE_MAX) into bitmap->palette and sets
 * bitmap->paletteCount; does nothing for a null bitmap, a negative count, or null colours
 * with a count above 0. */
QUARNEL_API void QuarnelSetPalette(BitmapRecord* bitmap, const uint32_t* colors, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
