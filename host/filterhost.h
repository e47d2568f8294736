// The stand-in host: loads the filter module at run time and drives its entry points the way
// the toolkit's filter manager does. Programs use this interface; they never call the module's
// entry points themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/filter.h"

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

// UTF-8 file names to the module's UTF-16; invalid UTF-8 bytes become U+FFFD.
[[nodiscard]] std::u16string toUtf16(std::string_view utf8);

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint64_t memorySize = 0;
};

[[nodiscard]] inline uint32_t rowBytesFor(int32_t width) {
    return width <= 0 ? 0u : (static_cast<uint32_t>(width) + 7u) / 8u;
}

// A one-bit image held by the host: rows of (width + 7) / 8 bytes, first pixel in bit 7, and a
// two-entry palette saying which colour each pixel value stands for (0x00RRGGBB).
class Bitmap {
public:
    Bitmap() = default;
    // Throws std::bad_alloc when the pixels do not fit in memory.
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

// Rows handed over one at a time for saving. Rows are asked for from first to last.
class RowSource {
public:
    virtual ~RowSource() = default;
    [[nodiscard]] virtual int32_t width() const = 0;
    [[nodiscard]] virtual int32_t height() const = 0;
    // Grey level (0 black … 255 white) that pixel value 0 stands for.
    [[nodiscard]] virtual uint8_t greyOfZero() const { return 255; }
    // Fills rowBytesFor(width()) bytes with row `index`; a false return ends the save.
    virtual bool fill(int32_t index, uint8_t* row) = 0;
};

// Receives every decoded row in order; a value other than FLT_SUCCESS stops the load and
// becomes its result.
using RowSink = std::function<int32_t(const uint8_t* row, int32_t index, uint32_t rowBytes)>;

class Module {
public:
    // Loads the module from a path; throws std::runtime_error with the loader's words.
    static Module open(const std::string& path);
    // The module that sits beside the running program (or XBM_FILTER_MODULE when set).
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

    // Probes, then loads every row into a bitmap of the probed size.
    [[nodiscard]] Status load(const std::string& file, Bitmap& bitmap) const;
    // Probes, then hands each row to the sink without holding the image.
    [[nodiscard]] Status stream(const std::string& file, const RowSink& sink,
                                ImageInfo* info = nullptr) const;

    [[nodiscard]] Status save(const std::string& file, const Bitmap& bitmap) const;
    [[nodiscard]] Status save(const std::string& file, RowSource& source) const;

    // The raw entry points, for tests and for hosts that build their own records.
    [[nodiscard]] FltInfoEntry infoEntry() const { return info_; }
    [[nodiscard]] FltLoadEntry loadEntry() const { return load_; }
    [[nodiscard]] FltSaveEntry saveEntry() const { return save_; }

private:
    Module() = default;
    [[nodiscard]] Status loadRows(const std::string& file, const ImageInfo& info,
                                  const RowSink& sink) const;

    void* library_ = nullptr;
    FltInfoEntry info_ = nullptr;
    FltLoadEntry load_ = nullptr;
    FltSaveEntry save_ = nullptr;
};

}  // namespace xbmhost
