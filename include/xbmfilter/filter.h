/* What a host needs to drive the XBM filter module: result codes, the records the entry points
 * read and write, and the callback and entry-point types. Compiles as C11 and as C++.
 *
 * The module (libxbmfilter.so, xbmfilter.dll) exports three functions with C linkage, found
 * with dlsym or GetProcAddress under these names:
 *
 *     int32_t fltInfo(InfoRequest*);   probes a file the host has opened        (FltInfoEntry)
 *     int32_t fltLoad(LoadRequest*);   hands every pixel row to a callback      (FltLoadEntry)
 *     int32_t fltSave(SaveRequest*);   writes rows that callbacks hand over     (FltSaveEntry)
 *
 * Each returns FLT_SUCCESS or one of the FLT_ERR_ codes below, or a callback's own value.
 * The module does all its file access, memory and palette work through the kernel library
 * (xbmfilter/quarnel.h), which the host shares with it: one instance per process.
 *
 * Ownership: every record, the callbacks and every buffer a callback hands to the module
 * belong to the host, which clears each record before it fills the fields it uses (the
 * reserved ones included). The module keeps no pointer to any of them after the call returns.
 * What the module allocates (its row buffer, work buffers) it releases before it returns,
 * on every path; the row it hands to the row callback is its own and valid only during that
 * callback.
 *
 * Threads: the module has no mutable global state. Calls on different files, each with its
 * own records, may run at once on any number of threads. Every callback runs on the thread
 * that called the entry point, before that call returns; the module starts no thread.
 * One record must not be handed to two calls at once.
 *
 * Sizes are pixels, row sizes bytes: a row holds (width + 7) / 8 bytes, the first pixel in
 * bit 7 of byte 0, and the bits past the width are padding. Rows that fltLoad delivers have
 * 1 for black and 0 for white, as the palette it installs says. File names are UTF-16,
 * NUL-terminated; on POSIX the kernel turns them into UTF-8 paths.
 *
 * The offsets in the comments are those of a 32-bit build, the toolkit's binding layout; a
 * 64-bit build widens the pointers and keeps the fields in the same order. */
#ifndef XBMFILTER_HOST_FILTER_H
#define XBMFILTER_HOST_FILTER_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#define FLT_CALL __cdecl
#else
#define FLT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The columns of the records below are their offset tables: kept as laid out. */
/* clang-format off */

/* Results stay int32_t everywhere: a callback's own values pass through the entry points. */
typedef enum FltResult {
    FLT_SUCCESS = 1,             /* done; from a callback: go on */
    FLT_ERR_NO_MEMORY = -1,      /* the module could not allocate a buffer */
    FLT_ERR_NO_WORK_MEMORY = -3, /* the writer could not allocate its work buffer */
    FLT_ERR_SEEK = -4,           /* a seek or a position query failed */
    FLT_ERR_WRITE = -5,          /* a write fell short (a full disk, say) */
    FLT_ERR_READ = -7,           /* a read failed */
    FLT_ERR_NO_FILE_NAME = -8,   /* the request's fileName is null */
    FLT_ERR_FORMAT = -9,         /* not an XBM file the module accepts: a DXF drawing, no size */
    FLT_ERR_OPEN = -10,          /* the file could not be opened or created */
    FLT_ERR_NULL_REQUEST = -13,  /* the request, or a record or callback it needs, is null */
    FLT_ERR_BITS_PER_PIXEL = -27, /* a depth other than 1 bit per pixel was asked for */
    FLT_ERR_BUFFER = -34,        /* a buffer is missing or its size does not match the file */
    FLT_ERR_TEXT = -37           /* the text ended early, holds a byte outside printable
                                    ASCII or a line too long; or an identifier too long */
} FltResult;

/* The longest last component of a file name that fltSave makes its identifiers from, in bytes:
 * a longer one gives FLT_ERR_TEXT (SaveRequest). */
enum { FLT_IDENTIFIER_MAX = 221 };

/* FileInfo.format of an XBM file. */
enum { FLT_FORMAT_XBM = 110 };

/* Row flags handed to the row callback. */
enum {
    FLT_ROW_ALWAYS = 3, /* set on every row */
    FLT_ROW_FIRST = 4,  /* row index 0 */
    FLT_ROW_LAST = 8    /* row index line count - 1 */
};

/* Orientations 5 to 8 lay rows along the width: the line count is then the width. */
enum { FLT_ORIENTATION_TOP_DOWN = 1 };

/* Entries of BitmapRecord.palette. */
enum { FLT_PALETTE_MAX = 256 };

/* A host's image. The module reads width, height and orientation, and fltLoad sets
 * colorModel, orientation and planes; the fields from bitsPerPixel on are the host's own
 * (the kernel's QuarnelSetPalette fills palette and paletteCount). */
typedef struct BitmapRecord {
    int32_t reserved0[3];
    int32_t width;             /* @12, pixels in a row; the host sets it before fltLoad */
    int32_t height;            /* @16, rows (pixels); fltLoad delivers this many */
    int32_t reserved20[5];
    int32_t colorModel;        /* @40, 2 for a two-colour image */
    int32_t reserved44;
    int32_t orientation;       /* @48, fltLoad sets FLT_ORIENTATION_TOP_DOWN: row 0 on top */
    int32_t planes;            /* @52, 2 for a two-colour image */
    /* The host's own part: the module never touches it, the kernel's palette call does. */
    int32_t bitsPerPixel;
    int32_t stride;            /* bytes from one row of pixels to the next */
    int32_t paletteCount;      /* entries set in palette */
    uint32_t palette[FLT_PALETTE_MAX]; /* 0x00RRGGBB per pixel value */
    uint8_t* pixels;
    void* hostData;            /* for the host's callbacks: the request hands them the record */
} BitmapRecord;

/* What fltInfo reports about a file, written only on success and only in these fields. */

typedef struct FileInfo {
    int32_t reserved0;
    int32_t format;            /* @4, FLT_FORMAT_XBM */
    int32_t reserved8[256];
    int32_t width;             /* @1032, pixels, above 0 */
    int32_t height;            /* @1036, pixels, above 0 */
    int32_t bitsPerPixel;      /* @1040, 1 */
    int32_t reserved1044[2];
    /* Bytes of the image with every row rounded up to whole 32-bit words:
     * ((width + 31) / 32) * 4 * height, in two halves. */
    uint32_t memorySizeLow;    /* @1052 */
    uint32_t memorySizeHigh;   /* @1056 */
    int32_t reserved1060[10];
    int32_t imageCount;        /* @1100, the module stores 1 */
    int32_t hasHotSpot;        /* @1104, the module stores 0 */
    int32_t reserved1108[4];
} FileInfo;

/* fltInfo's request. A DXF drawing is refused with FLT_ERR_FORMAT; otherwise the XBM header
 * is read and fileInfo filled. The handle stays open, at the end of the probe's first read
 * (byte 1024 or the end of a shorter file): seek before reading it again. */
typedef struct InfoRequest {
    int32_t reserved0[2];
    int32_t handle;            /* @8, a kernel handle opened by the host, at any position */
    FileInfo* fileInfo;        /* @12, filled on success; null gives FLT_ERR_NULL_REQUEST */
} InfoRequest;

/* Called by fltLoad once per row, in order from row 0. userData and callbackTag are the
 * request's; bitmap is the request's; row is the module's buffer of (bitmap->width + 7) / 8
 * bytes, valid only during the call; flags is FLT_ROW_ALWAYS with FLT_ROW_FIRST and
 * FLT_ROW_LAST where they hold; rowCount is always 1. FLT_SUCCESS goes on; any other value
 * ends the load, which returns that value unchanged. */

typedef int32_t(FLT_CALL* FltRowCallback)(void* userData, BitmapRecord* bitmap, uint8_t* row,
                                          int32_t flags, int32_t rowIndex, int32_t rowCount,
                                          int32_t callbackTag);

/* fltLoad's request. The module opens and closes the file itself, reads the header, sets
 * the bitmap's colorModel, orientation and planes and installs the palette (0 white
 * 0x00FFFFFF, 1 black 0) before the first row; those stay set when a later step fails.
 * The bitmap's width must give the file's row size, else FLT_ERR_BUFFER before any row, as
 * for a negative height; a height of 0 loads no row and succeeds. A file with fewer values
 * than height rows need ends with FLT_ERR_TEXT after the rows it had. */
typedef struct LoadRequest {
    const char16_t* fileName;  /* @0, null gives FLT_ERR_NO_FILE_NAME */
    BitmapRecord* bitmap;      /* @4, width and height set as fltInfo reported */
    int32_t reserved8;
    FltRowCallback rowCallback; /* @12 */
    int32_t callbackTag;       /* @16, passed to the callback unchanged */
    int32_t reserved20[9];
    void* userData;            /* @56, passed to the callback unchanged */
} LoadRequest;

/* The save callbacks, called by fltSave in this order: prepare once; then getRow once per row;
 * then finish exactly once, whenever prepare was called, whatever happened after it (the file
 * is closed by then). None is called when fltSave fails before prepare (a null request, name
 * or callback, a depth other than 1, an identifier too long).
 *
 * prepare(bitmap, &workBitmap, 1, &convState, &rowBuffer, 1, hostValue1, hostValue2,
 * &colorRecord) sets up the one-bit image to write and must set all three out-pointers:
 * *workBitmap to a BitmapRecord whose width and height (pixels, not below 0) are the image's,
 * *rowBuffer to room for (width + 7) / 8 bytes, *colorRecord to FLT_COLOR_RECORD_SIZE bytes
 * whose byte FLT_COLOR_RECORD_GREY_OFFSET is the grey level (0 black ... 255 white) of pixel
 * value 0 of the work image; it may change *convState, which is stored back into the request.
 * They stay the host's and must stay valid until finish. FLT_SUCCESS goes on; any other
 * value ends the save with that value before the file is opened. A success that leaves an
 * out-pointer null, or a size below 0, ends it with FLT_ERR_BUFFER, also before the open.
 *
 * getRow(bitmap, workBitmap, rowBuffer, rowIndex, 1, convState, hostValue1, hostValue2,
 * colorRecord) fills rowBuffer with row rowIndex of the work image. Rows come first to last
 * when the source bitmap's orientation is FLT_ORIENTATION_TOP_DOWN, else last to first.
 * FLT_SUCCESS goes on; any other value ends the save with that value, leaving the text
 * written so far in the file.
 *
 * finish(bitmap, &workBitmap, &convState, &rowBuffer, &colorRecord) releases what prepare
 * set up; its result is ignored. */
typedef int32_t(FLT_CALL* FltPrepareCallback)(BitmapRecord* bitmap, BitmapRecord** workBitmap,
                                              int32_t one, int32_t* convState,
                                              uint8_t** rowBuffer, int32_t alsoOne,
                                              int32_t hostValue1, int32_t hostValue2,
                                              void** colorRecord);
typedef int32_t(FLT_CALL* FltGetRowCallback)(BitmapRecord* bitmap, BitmapRecord* workBitmap,
                                             uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                                             int32_t convState, int32_t hostValue1,
                                             int32_t hostValue2, void* colorRecord);
typedef int32_t(FLT_CALL* FltFinishCallback)(BitmapRecord* bitmap, BitmapRecord** workBitmap,
                                             int32_t* convState, uint8_t** rowBuffer,
                                             void** colorRecord);

/* fltSave's request. The identifiers inside the file come from the name's last component
 * (after the last '\' or '/'), every byte but ASCII letters, digits and '_' made '_'; a
 * component longer than FLT_IDENTIFIER_MAX bytes gives FLT_ERR_TEXT before any callback. The file is created,
 * or truncated when it exists, after prepare. A work pixel value 0 darker than mid grey (byte
 * below 127) writes every byte inverted, so that 1 is black in the file. */
typedef struct SaveRequest {
    const char16_t* fileName;  /* @0, null gives FLT_ERR_NO_FILE_NAME */
    BitmapRecord* bitmap;      /* @4, the source, handed to the callbacks; orientation is read */
    int32_t bitsPerPixel;      /* @8, must be 1, else FLT_ERR_BITS_PER_PIXEL */
    int32_t reserved12;
    int32_t convState;         /* @16, handed to prepare by address, to getRow by value */
    int32_t hostValue1;        /* @20, handed to prepare and getRow unchanged */
    int32_t hostValue2;        /* @24, handed to prepare and getRow unchanged */
    int32_t reserved28[208];
    FltPrepareCallback prepare; /* @860 */
    FltFinishCallback finish;  /* @864 */
    FltGetRowCallback getRow;  /* @868 */
} SaveRequest;
/* clang-format on */

/* The colour record's byte that decides inversion: the grey level of work pixel value 0. */
enum { FLT_COLOR_RECORD_GREY_OFFSET = 10, FLT_COLOR_RECORD_SIZE = 16 };

typedef int32_t(FLT_CALL* FltInfoEntry)(InfoRequest* request);
typedef int32_t(FLT_CALL* FltLoadEntry)(LoadRequest* request);
typedef int32_t(FLT_CALL* FltSaveEntry)(SaveRequest* request);

#ifdef __cplusplus
}
#endif

/* The layouts the toolkit binds us to. Integer-only records match on every target; the
 * pointer-bearing ones are proved where pointers take 4 bytes. */
#ifdef __cplusplus
#define FLT_ASSERT_OFFSET(type, field, at) \
    static_assert(offsetof(type, field) == (at), #type "." #field " must sit at " #at)
#else
#define FLT_ASSERT_OFFSET(type, field, at) \
    _Static_assert(offsetof(type, field) == (at), #type "." #field " must sit at " #at)
#endif

FLT_ASSERT_OFFSET(BitmapRecord, width, 12);
FLT_ASSERT_OFFSET(BitmapRecord, height, 16);
FLT_ASSERT_OFFSET(BitmapRecord, colorModel, 40);
FLT_ASSERT_OFFSET(BitmapRecord, orientation, 48);
FLT_ASSERT_OFFSET(BitmapRecord, planes, 52);
FLT_ASSERT_OFFSET(FileInfo, format, 4);
FLT_ASSERT_OFFSET(FileInfo, width, 1032);
FLT_ASSERT_OFFSET(FileInfo, height, 1036);
FLT_ASSERT_OFFSET(FileInfo, bitsPerPixel, 1040);
FLT_ASSERT_OFFSET(FileInfo, memorySizeLow, 1052);
FLT_ASSERT_OFFSET(FileInfo, memorySizeHigh, 1056);
FLT_ASSERT_OFFSET(FileInfo, imageCount, 1100);
FLT_ASSERT_OFFSET(FileInfo, hasHotSpot, 1104);
FLT_ASSERT_OFFSET(InfoRequest, handle, 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
FLT_ASSERT_OFFSET(InfoRequest, fileInfo, 12);
FLT_ASSERT_OFFSET(LoadRequest, fileName, 0);
FLT_ASSERT_OFFSET(LoadRequest, bitmap, 4);
FLT_ASSERT_OFFSET(LoadRequest, rowCallback, 12);
FLT_ASSERT_OFFSET(LoadRequest, callbackTag, 16);
FLT_ASSERT_OFFSET(LoadRequest, userData, 56);
FLT_ASSERT_OFFSET(SaveRequest, fileName, 0);
FLT_ASSERT_OFFSET(SaveRequest, bitmap, 4);
FLT_ASSERT_OFFSET(SaveRequest, bitsPerPixel, 8);
FLT_ASSERT_OFFSET(SaveRequest, convState, 16);
FLT_ASSERT_OFFSET(SaveRequest, hostValue1, 20);
FLT_ASSERT_OFFSET(SaveRequest, hostValue2, 24);
FLT_ASSERT_OFFSET(SaveRequest, prepare, 860);
FLT_ASSERT_OFFSET(SaveRequest, finish, 864);
FLT_ASSERT_OFFSET(SaveRequest, getRow, 868);
#endif

#undef FLT_ASSERT_OFFSET

#endif
