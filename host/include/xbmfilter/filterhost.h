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
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbmfilter/filter.h"

namespace xbmhost {

// The outcome of one host operation: a result code (the module's, a callback's, or one the host
// chose for a refusal of its own) and the words that tell a person what happened.
struct Status {
    int32_t code = FLT_SUCCESS;
    std::string message;

    [[nodiscard]] bool ok() const { return code == FLT_SUCCESS; }
    static Status of(int32_t code);  // the code with its standard words
};

// "FLT_ERR_FORMAT", or "result N" for a value outside the table (a callback's own value).
[[nodiscard]] std::string resultName(int32_t code);
// "not an XBM file the module accepts (FLT_ERR_FORMAT)".
[[nodiscard]] std::string resultWords(int32_t code);

// What a probe reports. The palette is the module's, known once loading has begun: stream()
// fills it in before the first row reaches the sink.
struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint64_t memorySize = 0;
    uint32_t palette[2] = {0x00FFFFFFu, 0x00000000u};
};

// Grey level (0 black … 255 white) of a 0x00RRGGBB colour.
[[nodiscard]] uint8_t greyOf(uint32_t color);

[[nodiscard]] inline uint32_t rowBytesFor(int32_t width) {
    return width <= 0 ? 0u : (static_cast<uint32_t>(width) + 7u) / 8u;
}

// A one-bit image held by the host: rows of (width + 7) / 8 bytes, first pixel in bit 7, and a
// two-entry palette saying which colour each pixel value stands for (0x00RRGGBB).
class Bitmap {
public:
    Bitmap() = default;
    // All pixels 0. Throws std::bad_alloc when the size is negative or the pixels do not fit
    // in memory.
    Bitmap(int32_t width, int32_t height);

    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }
    [[nodiscard]] uint32_t rowBytes() const { return rowBytesFor(width_); }
    [[nodiscard]] uint8_t* row(int32_t index);
    [[nodiscard]] const uint8_t* row(int32_t index) const;
    [[nodiscard]] bool pixel(int32_t x, int32_t y) const;
    void setPixel(int32_t x, int32_t y, bool value);

    uint32_t palette[2] = {0x00FFFFFFu, 0x00000000u};  // 0 white, 1 black unless told otherwise

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint8_t> pixels_;
};

// Rows handed over one at a time for saving, so that a program can write an image it never
// holds whole (a decoder's output, say). Rows are asked for once each, from first to last.
class RowSource {
public:
    virtual ~RowSource() = default;
    [[nodiscard]] virtual int32_t width() const = 0;
    [[nodiscard]] virtual int32_t height() const = 0;
    // Grey level (0 black … 255 white) that pixel value 0 stands for.
    [[nodiscard]] virtual uint8_t greyOfZero() const { return 255; }
    // Fills rowBytesFor(width()) bytes with row `index`; a false return ends the save with
    // FLT_ERR_BUFFER. A source may throw instead, as a sink may.
    virtual bool fill(int32_t index, uint8_t* row) = 0;
};

// Receives every decoded row in order, from 0 to height - 1; the row is valid only during the
// call. A value other than FLT_SUCCESS stops the load and becomes its result. An exception
// thrown by a sink or a source stops its load or save, whose Status then says what it said:
// FLT_ERR_NO_MEMORY for std::bad_alloc, otherwise FLT_ERR_BUFFER with the exception's words.
using RowSink = std::function<int32_t(const uint8_t* row, int32_t index, uint32_t rowBytes)>;

// The loaded filter module. File names are UTF-8, or on POSIX any bytes the system takes: a
// byte that is not UTF-8 reaches the kernel as U+DC00 + byte and names that very file
// (xbmbase/utf.h). Every call reports through Status, never by throwing (only open and
// openDefault throw).
class Module {
public:
    // Loads the module from a path; throws std::runtime_error with the loader's words.
    static Module open(const std::string& path);
    // The module named by XBM_FILTER_MODULE when set, else the one beside the running program,
    // else the installed one in ../lib/xbmfilter/ relative to the program's folder.
    static Module openDefault();
    static std::string defaultPath();

    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // Probes a file by name (the host opens and closes it) or an open kernel handle.
    [[nodiscard]] Status probe(const std::string& file, ImageInfo& info) const;
    [[nodiscard]] Status probeHandle(int32_t handle, ImageInfo& info) const;

    // Probes, then loads every row into a bitmap of the probed size. A size that is not
    // positive, or whose pixels would not fit in this machine's memory, is refused with a
    // message before anything is allocated. The bitmap takes the module's palette.
    [[nodiscard]] Status load(const std::string& file, Bitmap& bitmap) const;
    // Probes, then hands each row to the sink without holding the image. info, when given,
    // is filled in by the probe and takes the module's palette before the sink's first call.
    [[nodiscard]] Status stream(const std::string& file, const RowSink& sink,
                                ImageInfo* info = nullptr) const;

    // Writes an XBM file. The identifiers inside come from the file name's last component,
    // and an existing file of that name is overwritten: write to a scratch name of the same
    // last component and rename when a failure must leave an older file as it was.
    [[nodiscard]] Status save(const std::string& file, const Bitmap& bitmap) const;
    [[nodiscard]] Status save(const std::string& file, RowSource& source) const;

private:
    Module() = default;
    [[nodiscard]] Status loadRows(const std::string& file, ImageInfo& info,
                                  const RowSink& sink) const;

    void* library_ = nullptr;
    FltInfoEntry info_ = nullptr;
    FltLoadEntry load_ = nullptr;
    FltSaveEntry save_ = nullptr;
};

}  // namespace xbmhost
