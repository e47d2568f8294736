/* What a host needs to drive the XBM filter module: result codes, the records the entry points
 * read and write, and the callback and entry-point types. Compiles as C11 and as C++. */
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

/* Results stay int32_t everywhere: a callback's own values pass through the entry points. */
typedef enum FltResult {
    FLT_SUCCESS = 1,
    FLT_ERR_NO_MEMORY = -1,
    FLT_ERR_NO_WORK_MEMORY = -3,
    FLT_ERR_SEEK = -4,
    FLT_ERR_WRITE = -5,
    FLT_ERR_READ = -7,
    FLT_ERR_NO_FILE_NAME = -8,
    FLT_ERR_FORMAT = -9,
    FLT_ERR_OPEN = -10,
    FLT_ERR_NULL_REQUEST = -13,
    FLT_ERR_BITS_PER_PIXEL = -27,
    FLT_ERR_BUFFER = -34,
    FLT_ERR_TEXT = -37
} FltResult;

enum { FLT_FORMAT_XBM = 110 };

/* Row flags handed to the row callback. */
enum {
    FLT_ROW_ALWAYS = 3,
    FLT_ROW_FIRST = 4,
    FLT_ROW_LAST = 8
};

/* Orientations 5 to 8 lay rows along the width: the line count is then the width. */
enum { FLT_ORIENTATION_TOP_DOWN = 1 };

enum { FLT_PALETTE_MAX = 256 };

typedef struct BitmapRecord {
    int32_t reserved0[3];
    int32_t width;             /* @12 */
    int32_t height;            /* @16 */
    int32_t reserved20[5];
    int32_t colorModel;        /* @40, 2 for a two-colour image */
    int32_t reserved44;
    int32_t orientation;       /* @48 */
    int32_t planes;            /* @52, 2 for a two-colour image */
    /* The host's own part: the module never touches it, the kernel's palette call does. */
    int32_t bitsPerPixel;
    int32_t stride;
    int32_t paletteCount;
    uint32_t palette[FLT_PALETTE_MAX];
    uint8_t* pixels;
    void* hostData;
} BitmapRecord;

typedef struct FileInfo {
    int32_t reserved0;
    int32_t format;            /* @4 */
    int32_t reserved8[256];
    int32_t width;             /* @1032 */
    int32_t height;            /* @1036 */
    int32_t bitsPerPixel;      /* @1040 */
    int32_t reserved1044[2];
    uint32_t memorySizeLow;    /* @1052 */
    uint32_t memorySizeHigh;   /* @1056 */
    int32_t reserved1060[10];
    int32_t imageCount;        /* @1100, the module stores 1 */
    int32_t hasHotSpot;        /* @1104, the module stores 0 */
    int32_t reserved1108[4];
} FileInfo;

typedef struct InfoRequest {
    int32_t reserved0[2];
    int32_t handle;            /* @8, a kernel handle opened by the host */
    FileInfo* fileInfo;        /* @12 */
} InfoRequest;

typedef int32_t(FLT_CALL* FltRowCallback)(void* userData, BitmapRecord* bitmap, uint8_t* row,
                                          int32_t flags, int32_t rowIndex, int32_t rowCount,
                                          int32_t callbackTag);

typedef struct LoadRequest {
    const char16_t* fileName;  /* @0 */
    BitmapRecord* bitmap;      /* @4 */
    int32_t reserved8;
    FltRowCallback rowCallback; /* @12 */
    int32_t callbackTag;       /* @16 */
    int32_t reserved20[9];
    void* userData;            /* @56 */
} LoadRequest;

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

typedef struct SaveRequest {
    const char16_t* fileName;  /* @0 */
    BitmapRecord* bitmap;      /* @4, the source */
    int32_t bitsPerPixel;      /* @8 */
    int32_t reserved12;
    int32_t convState;         /* @16 */
    int32_t hostValue1;        /* @20 */
    int32_t hostValue2;        /* @24 */
    int32_t reserved28[208];
    FltPrepareCallback prepare; /* @860 */
    FltFinishCallback finish;  /* @864 */
    FltGetRowCallback getRow;  /* @868 */
} SaveRequest;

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
