// The formats read as pixels, each by a reader of its own, picked for a file's content by the
// table of formats (formats/table.h), which says which readers this build has.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formats/damage.h"
#include "formats/sniff.h"
#include "prepare/pixels.h"
#include "prepare/threshold.h"
#include "rows/memory.h"
#include "rows/rows.h"

namespace xbmcli {

// What a file's header says of its image, for xbm info.
struct Description {
    Description() = default;
    Description(std::string format_, uint32_t width_, uint32_t height_, std::string colourType_,
                uint32_t bitsPerPixel_)
        : format(std::move(format_)),
          width(width_),
          height(height_),
          colourType(std::move(colourType_)),
          bitsPerPixel(bitsPerPixel_) {}

    std::string format;  // "JPEG"
    uint32_t width = 0;
    uint32_t height = 0;
    std::string colourType;     // "grey", "rgb", "rgba", "indexed", "bilevel", "cmyk", ...
    uint32_t bitsPerPixel = 0;  // as the file stores a pixel
    // Where the format holds more than one picture, how many, for xbm info (a reader's own
    // description leaves them unset: counting them reads the whole file).
    std::optional<uint32_t> frames;  // GIF
    std::optional<uint32_t> pages;   // TIFF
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

// The memory of a reader made only to be described (xbm info), never read: what it would
// gather for its pixels is granted unasked, whatever the budget, and none of it is held.
class HeadersOnly final : public image::GatherBudget {
public:
    void reserve(uint64_t, const std::string&) override {}
};

// What a reader gathers whole before its first row (its row's `gathered` in the table of
// formats says what, for the help) it reserves of the conversion's memory as its
// header tells, before it holds any of it: `bytes`, in words beginning with `what` ("an
// interlaced GIF frame of 9 x 9 pixels"). Throws ConvertError when the budget refuses it or
// this build cannot address it; gives the bytes as a size (none under HeadersOnly, where the
// pixels are never read: a 32-bit build describes a picture it could not hold).
[[nodiscard]] size_t reserveGather(image::GatherBudget& memory, uint64_t bytes,
                                   const std::string& what);

// A ceiling for the allocators inside libjpeg and libtiff, whatever the budget: each is set
// before the header is read, so before the reader knows what to reserve, and bounds what the
// library takes for itself (a strip's compressed bytes, its codec's state) beyond what was
// reserved from the header.
inline constexpr uint64_t kMaxLibraryAlloc =
    sizeof(size_t) >= 8 ? uint64_t{1} << 30 : uint64_t{256} << 20;

// The reader for content of a format in the table, from the start of the stream, gathering
// under `memory`, damage found going to `damage` (formats/damage.h), both of which must outlive
// it; nullptr when the table has no reader for it in this build. Throws ConvertError.
[[nodiscard]] std::unique_ptr<PixelReader> openPixelReader(Content content, std::FILE* in,
                                                           image::GatherBudget& memory,
                                                           Damage& damage);

// The same made one-bit rows as a conversion without image preparation reads them: through the
// pipeline of one stage, the threshold on the samples as the file holds them, or the reader's
// own one-bit rows (a PBM's); an interlaced PNG is gathered at one bit a pixel under a claim of
// `budget`. With autoOrient, a picture whose Orientation tag asks it is then turned upright,
// gathered under `memory`. nullptr as for openPixelReader. Throws ConvertError.
[[nodiscard]] std::unique_ptr<BitRows> openRowReader(Content content, std::FILE* in,
                                                     Threshold threshold, MemoryBudget& budget,
                                                     image::GatherBudget& memory, Damage& damage,
                                                     bool autoOrient = true);

// Every format this build reads, for a person: "XBM, PBM/PGM/PPM, PNG, PAM, ... or TIFF".
[[nodiscard]] std::string formatsRead();

// Why a file of a format some build reads, but not this one, is refused.
[[nodiscard]] std::string notReadByThisBuild(Content content);

// What a file of any format but XBM holds, as its header says, from the start of a stream
// that can seek: no pixel is decoded, and nothing is gathered, so no memory budget is asked
// (a reader's reservation is granted unasked, and it holds no more than its header's and a
// row's bytes). nullopt for content left to the filter module. Throws ConvertError.
[[nodiscard]] std::optional<Description> describeImage(Content content, std::FILE* in);

}  // namespace xbmcli
