// Converting one file: XBM, PBM/PGM/PPM (P1 to P6) and PNG in, any of them out, through the
// filter module for XBM. Rows stream from reader to writer; the output appears only when
// the conversion succeeded.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

enum class Format { xbm, png, pbm, pgm, ppm };

// "xbm", "png", "pbm", "pgm", "ppm"; "pnm" is taken as "pbm" (a one-bit image).
[[nodiscard]] std::optional<Format> formatNamed(std::string_view name);
// From the file name's extension, in any letter case.
[[nodiscard]] std::optional<Format> formatOfPath(const std::string& path);
[[nodiscard]] const char* formatName(Format format);

// The input could not be read; notAnImage says the file is of no format xbm reads at all.
class InputError : public ConvertError {
public:
    InputError(const std::string& what, bool notAnImage) : ConvertError(what), notAnImage_(notAnImage) {}
    [[nodiscard]] bool notAnImage() const { return notAnImage_; }

private:
    bool notAnImage_;
};

using RowFn = std::function<void(const uint8_t* row)>;

// The image in a file of any format xbm reads, as one-bit rows.
class Input {
public:
    // Recognises the format by the file's first bytes, and probes an XBM file through the
    // module. Throws InputError.
    Input(const xbmhost::Module& module, const std::string& path, Threshold threshold);
    ~Input();
    Input(Input&&) noexcept;
    Input& operator=(Input&&) = delete;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }
    [[nodiscard]] const char* formatName() const;

    // Hands every row to fn, first to last; throws ConvertError. Once per Input.
    void each(const RowFn& fn);
    // The rows one at a time instead; an XBM file is then read on a thread of its own. Once
    // per Input, instead of each().
    [[nodiscard]] std::unique_ptr<RowReader> reader();

private:
    const xbmhost::Module* module_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<RowReader> decoder_;  // PNG and PNM
    int32_t width_ = 0;
    int32_t height_ = 0;
};

struct ConvertOptions {
    Threshold threshold;
    int32_t scale = 1;    // each pixel becomes scale x scale pixels
    bool plain = false;   // PNM as text (P1, P2, P3)
    // A file of no format xbm reads (and not named .xbm) is skipped rather than failed.
    bool skipUnknown = false;
};

enum class Result { converted, failed, skipped };

struct Outcome {
    Result result = Result::converted;
    std::string reason;  // for failed and skipped files
};

// Converts `in` to `out` in the given format. Never throws.
[[nodiscard]] Outcome convertFile(const xbmhost::Module& module, const std::string& in,
                                  const std::string& out, Format to, const ConvertOptions& options);

// Rows of an image scaled up by a whole factor; the factor must keep the size within int32.
[[nodiscard]] bool scaleFits(int32_t width, int32_t height, int32_t scale);
void expandRow(const uint8_t* in, int32_t width, int32_t scale, uint8_t* out);

}  // namespace xbmcli
