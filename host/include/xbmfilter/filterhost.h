// The stand-in host: loads the filter module at run time and drives its entry points the way
// the toolkit's filter manager does. Programs use this interface; they never call the module's
// entry points themselves.
//
// A small program that reads and writes XBM files (examples/xbm_example.cpp is a complete one):
//
//     xbmhost::Module module = xbmhost::Module::openDefault();  // throws when it cannot load
//     xbmhost::ImageInfo info;
//     if (xbmhost::Status s = module.probe("in.xbm", info); !s.ok()) report(s.message);
//     xbmhost::Bitmap picture;
//     xbmhost::Status loaded = module.load("in.xbm", picture);        // the whole image
//     xbmhost::Status saved = module.save("out.xbm", picture);        // identifiers from "out.xbm"
//     module.stream("in.xbm", [](const uint8_t* row, int32_t y, uint32_t bytes) {
//         use(row, y, bytes);                                          // one row at a time
//         return int32_t{FLT_SUCCESS};
//     });
//
// Rows are (width + 7) / 8 bytes, the first pixel in bit 7 of byte 0; pixel value 1 is black
// and 0 white in every XBM file (the palette says so), and the bits past the width are padding.
// A Module may be shared by threads: every call works on its own records and files, and the
// module and kernel are reentrant. Nothing here writes to standard output or error.
//
// Threads: the const calls of one Module (probe, load, stream, save) may run at once on any
// number of threads; moving, assigning or destroying a Module must not overlap any call on
// it. Two calls that write the same file at once leave its content undefined. A Bitmap, a RowSource
// and a RowSink are used only by the thread whose call they were handed to, and only during that
// call; a Bitmap shared between threads needs the caller's own lock.
//
// Ownership: every object here is the caller's and is used only during the call it is handed
// to; the host keeps no pointer to it afterwards. The row pointers a RowSink receives are the
// module's and are valid only for that one call.
//
// Building against it: CMake `find_package(xbmfilter CONFIG REQUIRED)` and link
// `xbmfilter::host`, or `pkg-config --cflags --libs xbmfilter`; C++17 or later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>  // no longer used here; kept for the programs that came to rely on it

#include "xbmfilter/filter.h"

// What libxbmfilterhost exports; everything else in it is hidden. A static build of the host
// (the Windows one) defines XBMHOST_STATIC for itself and its users.
#if defined(XBMHOST_STATIC)
#define XBMHOST_API
#elif defined(_WIN32)
#if defined(XBMHOST_BUILDING)
#define XBMHOST_API __declspec(dllexport)
#else
#define XBMHOST_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define XBMHOST_API __attribute__((visibility("default")))
#else
#define XBMHOST_API
#endif

namespace xbmhost {

// The outcome of one host operation: a result code (the module's, a callback's, or one the host
// chose for a refusal of its own) and the words that tell a person what happened.
// code is FLT_SUCCESS or one of the FLT_ERR_ values of filter.h, or a RowSink's own value;
// message is empty for success, else words for a person, most ending with the code's name.
struct XBMHOST_API Status {
    int32_t code = FLT_SUCCESS;
    std::string message;

    [[nodiscard]] bool ok() const { return code == FLT_SUCCESS; }
    static Status of(int32_t code);  // the code with its standard words
};

// "FLT_ERR_FORMAT", or "result N" for a value outside the table (a callback's own value).
[[nodiscard]] XBMHOST_API std::string resultName(int32_t code);
// "not an XBM file the module accepts (FLT_ERR_FORMAT)"; "stopped with result N" outside the
// table.
[[nodiscard]] XBMHOST_API std::string resultWords(int32_t code);

// What a probe reports. The palette is the module's, known once loading has begun: stream()
// fills it in before the first row reaches the sink.
// width, height: pixels, both above 0 for a file the module accepts. bitsPerPixel: 1.
// memorySize: bytes of the image with each row rounded up to whole 32-bit words, as the
// toolkit would hold it (not what a Bitmap takes: that rounds rows to bytes).
// palette: 0x00RRGGBB for pixel value 0 and for value 1 (white and black in every XBM file).
struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint64_t memorySize = 0;
    uint32_t palette[2] = {0x00FFFFFFu, 0x00000000u};
};

// Grey level (0 black … 255 white) of a 0x00RRGGBB colour.
[[nodiscard]] XBMHOST_API uint8_t greyOf(uint32_t color);

[[nodiscard]] inline uint32_t rowBytesFor(int32_t width) {
    return width <= 0 ? 0u : (static_cast<uint32_t>(width) + 7u) / 8u;
}

// Bounds on the image that Module::load holds, checked against the probed size before
// anything is allocated. The default: a quarter of this machine's physical memory, less where
// the address space (a 32-bit program's) or a resource limit on it is smaller, and as many
// pixels as those bytes hold. Within them, a bitmap grows with the rows the file delivers, so
// a header that claims more rows than follow costs only the rows that came.
struct XBMHOST_API Limits {
    uint64_t maxPixels = 0;  // width x height
    uint64_t maxBytes = 0;   // rows of (width + 7) / 8 bytes, times height
    [[nodiscard]] static Limits defaults();
};

// A one-bit image held by the host: rows of (width + 7) / 8 bytes, first pixel in bit 7, and a
// two-entry palette saying which colour each pixel value stands for (0x00RRGGBB).
// The Bitmap owns its pixels; row() points into them until the Bitmap is assigned or
// destroyed. row, pixel and setPixel take indexes inside the image (0 <= x < width,
// 0 <= y < height) and do not check them. Copies hold pixels of their own; a moved-from
// Bitmap is empty (0 x 0). Its storage is the library's own, so that it may change within 1.x:
// only the palette and one pointer are part of the object.
class XBMHOST_API Bitmap {
public:
    Bitmap() noexcept;
    // All pixels 0. Throws std::bad_alloc when the size is negative or the pixels do not fit
    // in memory.
    Bitmap(int32_t width, int32_t height);
    Bitmap(const Bitmap& other);
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(const Bitmap& other);
    Bitmap& operator=(Bitmap&& other) noexcept;
    ~Bitmap();

    [[nodiscard]] int32_t width() const noexcept;
    [[nodiscard]] int32_t height() const noexcept;
    [[nodiscard]] uint32_t rowBytes() const noexcept;
    [[nodiscard]] uint8_t* row(int32_t index);
    [[nodiscard]] const uint8_t* row(int32_t index) const;
    [[nodiscard]] bool pixel(int32_t x, int32_t y) const;
    void setPixel(int32_t x, int32_t y, bool value);

    uint32_t palette[2] = {0x00FFFFFFu, 0x00000000u};  // 0 white, 1 black unless told otherwise

private:
    friend class Module;
    struct Storage;
    // Of that size, with no row allocated yet: rows are allocated, cleared, a block at a time
    // as they are reached, and complete() allocates the rest.
    static Bitmap growing(int32_t width, int32_t height);
    uint8_t* reach(int32_t index);
    void complete();

    std::unique_ptr<Storage> storage_;
};

// Rows handed over one at a time for saving, so that a program can write an image it never
// holds whole (a decoder's output, say). Rows are asked for once each, from first to last.
// Every call comes from the thread that called save(), during that call. width() and height()
// are pixels, neither below 0; a height of 0 writes a file with no pixel rows.
class XBMHOST_API RowSource {
public:
    virtual ~RowSource() = default;
    [[nodiscard]] virtual int32_t width() const = 0;
    [[nodiscard]] virtual int32_t height() const = 0;
    // Grey level (0 black … 255 white) that pixel value 0 stands for.
    [[nodiscard]] virtual uint8_t greyOfZero() const { return 255; }
    // Fills rowBytesFor(width()) bytes with row `index`; a false return ends the save with
    // FLT_ERR_BUFFER. `row` is the host's buffer, valid during the call only; the bits past the
    // width are written to the file as they are left. A source may throw instead, as a sink may.
    virtual bool fill(int32_t index, uint8_t* row) = 0;
};

// Receives every decoded row in order, from 0 to height - 1; the row is valid only during the
// call. A value other than FLT_SUCCESS stops the load and becomes its result. An exception
// thrown by a sink or a source stops its load or save, whose Status then says what it said:
// FLT_ERR_NO_MEMORY for std::bad_alloc, otherwise FLT_ERR_BUFFER with the exception's words.
// rowBytes is (width + 7) / 8; the first pixel is bit 7 of row[0], 1 is black. The sink runs
// on the thread that called stream() or load(), and may call the Module again.
using RowSink = std::function<int32_t(const uint8_t* row, int32_t index, uint32_t rowBytes)>;
// The same rows a block at a time: `count` rows (at least one) of rowBytes bytes each, one after
// another from `rows`, rows first … first + count - 1, valid only during the call. A narrow
// image's rows are gathered into blocks, so that a row of a byte or two costs a copy rather
// than a call; the module may have decoded rows past a block before the sink sees it, and a
// load that fails part way hands over the rows decoded before the failure first.
using RowBlockSink =
    std::function<int32_t(const uint8_t* rows, int32_t first, int32_t count, uint32_t rowBytes)>;

// The loaded filter module. File names are UTF-8, or on POSIX any bytes the system takes: a
// byte that is not UTF-8 reaches the kernel as U+DC00 + byte and names that very file
// (xbmbase/utf.h). Every call reports through Status, never by throwing (only open and
// openDefault throw).
// Errors common to the calls below: FLT_ERR_OPEN when the file cannot be opened (or created,
// for save), and for a name that holds a NUL byte, before anything is opened; FLT_ERR_NO_MEMORY,
// FLT_ERR_NO_WORK_MEMORY when memory runs out; FLT_ERR_READ, FLT_ERR_SEEK, FLT_ERR_WRITE when the
// file system fails. These four name the system's reason where it gave one: "the file could not be
// written in full: No space left on device (FLT_ERR_WRITE)". Reading also gives FLT_ERR_FORMAT (not
// XBM, a DXF drawing, a size not above 0) and FLT_ERR_TEXT (text ended early, a byte outside
// printable ASCII, a line too long). std::bad_alloc may still escape where a std::string cannot be
// made.
class XBMHOST_API Module {
public:
    // Loads the module from a path; throws std::runtime_error with the loader's words, or when
    // the library lacks fltInfo, fltLoad or fltSave, or the path is empty or holds a NUL byte.
    // A path without '/' is looked for on the loader's search path.
    static Module open(const std::string& path);
    // The module named by XBM_FILTER_MODULE when set and not empty (loaded as given), else the
    // first that exists of: libxbmfilter.so beside the running program (a build tree);
    // xbmfilter/libxbmfilter.so, then ../lib/xbmfilter/libxbmfilter.so, from the folder of
    // libxbmfilterhost itself (an installed tree, whatever its prefix); ../lib/xbmfilter/
    // libxbmfilter.so from the program's folder. On Windows, xbmfilter.dll beside the program.
    // Throws as open() does when it cannot load it.
    static Module openDefault();
    // The path openDefault() loads, found the same way; loads nothing.
    static std::string defaultPath();

    // A moved-from Module may only be assigned to or destroyed. Destroying the last Module of
    // a library unloads it: entry points taken from it are then invalid.
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // Probes a file by name (the host opens and closes it) or an open kernel handle.
    // On success info's width, height, bitsPerPixel and memorySize are set; on failure info is
    // left as it was. probeHandle takes a handle from QuarnelOpen(name, QUARNEL_OPEN_READ,
    // QUARNEL_PERMIT_READ) at any position, leaves it open (the caller closes it) and moved:
    // seek before reading it again.
    [[nodiscard]] Status probe(const std::string& file, ImageInfo& info) const;
    [[nodiscard]] Status probeHandle(int32_t handle, ImageInfo& info) const;
    // For a program that tells formats apart by their first bytes, as the toolkit's filter
    // manager picks a filter: opens the file once to read up to `capacity` of them into
    // `head` (`got` says how many; fewer only at the end of the file) and, when `wanted`
    // says so, to probe it. `probed` says whether it was probed; when it was not, the status
    // is that of the look alone (success, or the open's or the read's failure: FLT_ERR_READ)
    // and info is left as it was.
    using HeadCheck = std::function<bool(const uint8_t* head, size_t size)>;
    [[nodiscard]] Status probe(const std::string& file, uint8_t* head, size_t capacity, size_t& got,
                               const HeadCheck& wanted, ImageInfo& info, bool& probed) const;

    // The bounds of load(), Limits::defaults() until set. Set them before the Module is
    // shared by threads.
    void setLimits(const Limits& limits);
    [[nodiscard]] const Limits& limits() const;

    // Probes, then loads every row into a bitmap of the probed size. A size that is not
    // positive is refused with FLT_ERR_FORMAT; one beyond the limits (see Limits) or more than
    // this program can address with FLT_ERR_NO_MEMORY, in words that name the limit; both
    // before anything is allocated. The bitmap takes the module's palette. It is left empty
    // when the load fails, also when the values run out part way (FLT_ERR_TEXT).
    [[nodiscard]] Status load(const std::string& file, Bitmap& bitmap) const;
    // Probes, then hands each row to the sink without holding the image. info, when given,
    // is filled in by the probe and takes the module's palette before the sink's first call.
    // The result is the sink's own value when the sink stopped the load.
    [[nodiscard]] Status stream(const std::string& file, const RowSink& sink,
                                ImageInfo* info = nullptr) const;
    // The same for a file just probed, whose probe filled in `info`: the rows are loaded at
    // that size without probing the file again (fltInfo then fltLoad, as the toolkit calls
    // them). A file that changed since loads as the module finds it against that size:
    // FLT_ERR_BUFFER for another row size, FLT_ERR_TEXT for fewer rows. info takes the
    // module's palette before the sink's first call. A size that is not positive, or a depth
    // other than 1, is refused with FLT_ERR_FORMAT in words that say the program gave it.
    [[nodiscard]] Status streamProbed(const std::string& file, ImageInfo& info,
                                      const RowSink& sink) const;
    // The same through the handle the file was probed by (from QuarnelOpen(name,
    // QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ), which no other thread uses meanwhile): the
    // module's open of the name is served from it, at its start (QuarnelLend), so the file is
    // neither opened nor read again. The handle stays open, the caller's to close, wherever the
    // load left it.
    [[nodiscard]] Status streamHeld(const std::string& file, int32_t handle, ImageInfo& info,
                                    const RowSink& sink) const;
    // streamProbed and streamHeld, the rows handed on in blocks (handle -1: none held).
    [[nodiscard]] Status streamBlocks(const std::string& file, ImageInfo& info,
                                      const RowBlockSink& sink, int32_t handle = -1) const;

    // Writes an XBM file. The identifiers inside come from the file name's last component,
    // and an existing file of that name is overwritten: write to a scratch name of the same
    // last component and rename when a failure must leave an older file as it was.
    // The identifiers are that component (after the last '/' or '\') with every byte but ASCII
    // letters, digits and '_' made '_': "my pic.xbm" gives my_pic_xbm; a character beyond
    // U+00FF empties them. A component of more than FLT_IDENTIFIER_MAX characters is refused
    // with FLT_ERR_TEXT before the file is touched; FLT_ERR_BUFFER is a RowSource that returned
    // false. Pixels are written so that 1 stands for black in the
    // file: an image whose value 0 is the dark one (greyOfZero() below 127) is inverted.
    [[nodiscard]] Status save(const std::string& file, const Bitmap& bitmap) const;
    [[nodiscard]] Status save(const std::string& file, RowSource& source) const;
    // The same into a file the caller made without a name, empty, open for writing and held
    // (`systemFile`: a POSIX descriptor, a Windows HANDLE): the module's create-open of `file`
    // is served from it (QuarnelLendFile), so nothing is made under that name, which gives
    // the identifiers only. The caller names the file once the save is over, and closes it.
    [[nodiscard]] Status saveInto(const std::string& file, std::intptr_t systemFile,
                                  RowSource& source) const;

private:
    // The library, its entry points and the limits: the library's own, as a Bitmap's storage.
    struct Loaded;
    explicit Module(std::unique_ptr<Loaded> loaded) noexcept;
    [[nodiscard]] Status saveLending(const std::string& file, RowSource& source,
                                     std::optional<std::intptr_t> lent) const;

    std::unique_ptr<Loaded> loaded_;
};

}  // namespace xbmhost
