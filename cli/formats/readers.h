// The formats read as pixels, each by a reader of its own, and the table that picks the reader
// for a file's content. JPEG, GIF, TIFF and WebP go through their libraries and are built where
// those are found (not on Windows); BMP and PAM are read by our own code everywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "formats/sniff.h"
#include "image/pixels.h"
#include "image/rows.h"

namespace xbmcli {

// What a file's header says of its image, for xbm info.
struct Description {
    std::string format;  // "JPEG"
    uint32_t width = 0;
    uint32_t height = 0;
    std::string colourType;     // "grey", "rgb", "rgba", "indexed", "bilevel", "cmyk", ...
    uint32_t bitsPerPixel = 0;  // as the file stores a pixel
};

// Reads the header on construction and throws ConvertError for a file it cannot read; rows
// then come as 8-bit samples, 16-bit sources rounded. The stream stays the caller's.
class PixelReader : public image::PixelRows {
public:
    [[nodiscard]] virtual Description description() const = 0;
    // The image is to be shrunk to this size or less: a reader that can decode smaller for
    // less work may do so, but never below it; width() and height() then say what it gives.
    // Only before the first row.
    virtual void shrinkHint(uint32_t targetWidth, uint32_t targetHeight) {
        static_cast<void>(targetWidth);
        static_cast<void>(targetHeight);
    }
};

// The most a reader gathers of an image that cannot stream (an interlaced GIF frame or a
// run-length coded BMP at a byte a pixel, a decoded WebP image, a TIFF strip or band of tiles,
// a progressive JPEG's coefficients), so that a header's claims cannot exhaust memory.
inline constexpr uint64_t kMaxGather =
    sizeof(size_t) >= 8 ? uint64_t{1} << 30 : uint64_t{256} << 20;

// The reader for content of a format in the table, from the start of the stream; nullptr when
// the table has no reader for it in this build. Throws ConvertError.
[[nodiscard]] std::unique_ptr<PixelReader> openPixelReader(Content content, std::FILE* in);

// "JPEG" and the like, for content of a format some build reads; "" for none.
[[nodiscard]] const char* contentName(Content content);

// Every format this build reads, for a person: "XBM, PBM/PGM/PPM, PNG, PAM, BMP, ... or WebP".
[[nodiscard]] std::string formatsRead();

// What a file of any format but XBM holds, from the start of the stream; nullopt for content
// left to the filter module. Throws ConvertError.
[[nodiscard]] std::optional<Description> describeImage(Content content, std::FILE* in);

// What xbm info says of a file that is not XBM: its description, or why it has none.
struct FileDescription {
    std::string format;  // told by the content
    std::optional<Description> image;
    std::string error;
};

// nullopt for a file that cannot be opened or whose content is left to the filter module.
[[nodiscard]] std::optional<FileDescription> describeFile(const std::string& path);

}  // namespace xbmcli
