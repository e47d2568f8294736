#include "formats/readers.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/bmp.h"
#include "formats/one_bit.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "platform/platform.h"
#include "rows/memory.h"
// The readers through libraries, each built where its library was found (see CMakeLists.txt).
#if XBM_READ_JPEG
#include "formats/jpeg.h"
#endif
#if XBM_READ_GIF
#include "formats/gif.h"
#endif
#if XBM_READ_TIFF
#include "formats/tiff.h"
#endif
#if XBM_READ_WEBP
#include "formats/webp.h"
#endif

namespace xbmcli {
namespace {

// Readers that stream take no memory.
template <class Reader>
std::unique_ptr<PixelReader> opener(std::FILE* in, image::GatherBudget& memory) {
    if constexpr (std::is_constructible_v<Reader, std::FILE*, image::GatherBudget&>) {
        return std::make_unique<Reader>(in, memory);
    } else {
        static_cast<void>(memory);
        return std::make_unique<Reader>(in);
    }
}

struct Entry {
    Content content;
    const char* name;
    // nullptr: not in this build
    std::unique_ptr<PixelReader> (*open)(std::FILE* in, image::GatherBudget& memory);
};

constexpr Entry kTable[] = {
    {Content::pnm, "PNM", opener<PnmPixelReader>}, {Content::png, "PNG", opener<PngPixelReader>},
    {Content::pam, "PAM", opener<PamReader>},      {Content::bmp, "BMP", opener<BmpReader>},
#if XBM_READ_JPEG
    {Content::jpeg, "JPEG", opener<JpegReader>},
#else
    {Content::jpeg, "JPEG", nullptr},
#endif
#if XBM_READ_GIF
    {Content::gif, "GIF", opener<GifReader>},
#else
    {Content::gif, "GIF", nullptr},
#endif
#if XBM_READ_TIFF
    {Content::tiff, "TIFF", opener<TiffReader>},
#else
    {Content::tiff, "TIFF", nullptr},
#endif
#if XBM_READ_WEBP
    {Content::webp, "WebP", opener<WebpReader>},
#else
    {Content::webp, "WebP", nullptr},
#endif
};

const Entry* entryFor(Content content) {
    for (const Entry& entry : kTable) {
        if (entry.content == content) return &entry;
    }
    return nullptr;
}

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A PNG file's header chunk, which must come first; the decoder checks the rest.
Description pngDescription(std::FILE* in) {
    unsigned char head[33];
    if (std::fread(head, 1, sizeof head, in) != sizeof head || be32(head + 8) != 13 ||
        std::memcmp(head + 12, "IHDR", 4) != 0) {
        throw ConvertError("the PNG file does not begin with its header chunk");
    }
    const uint32_t depth = head[24];
    static constexpr const char* kTypes[7] = {"grey",       "", "rgb", "indexed",
                                              "grey+alpha", "", "rgba"};
    static constexpr uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint32_t type = head[25];
    if (type > 6 || kChannels[type] == 0) {
        throw ConvertError("the PNG file has a colour type of " + std::to_string(type));
    }
    return {"PNG", be32(head + 16), be32(head + 20), kTypes[type], depth * kChannels[type]};
}

void toStart(std::FILE* in) {
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        throw ConvertError(std::string("cannot read it: ") + std::strerror(errno));
    }
}

}  // namespace

size_t reserveGather(image::GatherBudget& memory, uint64_t bytes, const std::string& what) {
    memory.reserve(bytes, what);
    if (bytes > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max())) {
        throw ConvertError(what + " holds more than this build can address");
    }
    return static_cast<size_t>(bytes);
}

std::unique_ptr<PixelReader> openPixelReader(Content content, std::FILE* in,
                                             image::GatherBudget& memory) {
    const Entry* entry = entryFor(content);
    if (entry == nullptr || entry->open == nullptr) return nullptr;
    return entry->open(in, memory);
}

std::unique_ptr<RowReader> openRowReader(Content content, std::FILE* in, Threshold threshold,
                                         MemoryBudget& budget, image::GatherBudget& memory) {
    if (content == Content::png) return std::make_unique<PngReader>(in, threshold, budget);
    if (content == Content::pnm) return std::make_unique<PnmReader>(in, threshold);
    std::unique_ptr<PixelReader> pixels = openPixelReader(content, in, memory);
    if (pixels == nullptr) return nullptr;
    return std::make_unique<OneBitRows>(std::move(pixels), threshold);
}

const char* contentName(Content content) {
    const Entry* entry = entryFor(content);
    return entry != nullptr ? entry->name : "";
}

std::string formatsRead() {
    std::vector<std::string> names = {"XBM"};
    for (const Entry& entry : kTable) {
        if (entry.open != nullptr) {
            names.emplace_back(entry.content == Content::pnm ? "PBM/PGM/PPM" : entry.name);
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

std::optional<Description> describeImage(Content content, std::FILE* in) {
    if (content == Content::other) return std::nullopt;
    toStart(in);
    if (content == Content::png) {
        { const PngReader check(in, Threshold(), MemoryBudget::standard()); }
        toStart(in);
        return pngDescription(in);
    }
    if (content == Content::pnm) return PnmReader(in, Threshold()).description();
    // What the reader would gather is reserved, and given back, as a conversion would.
    ConversionMemory memory(MemoryBudget::standard());
    const std::unique_ptr<PixelReader> reader = openPixelReader(content, in, memory);
    if (reader == nullptr) {
        throw ConvertError(std::string("a ") + contentName(content) +
                           " file, which this build of xbm does not read (it reads " +
                           formatsRead() + ")");
    }
    return reader->description();
}

std::optional<FileDescription> describeFile(const std::string& path) {
    if (platform::entryAt(path) != platform::Entry::other) return std::nullopt;
    const platform::File file = platform::openForReading(path);
    if (!file) return std::nullopt;
    unsigned char head[kSniffBytes] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    const Content content = contentOf(head, got);
    if (content == Content::other) return std::nullopt;
    FileDescription description;
    description.format = contentName(content);
    try {
        description.image = describeImage(content, file.get());
    } catch (const std::bad_alloc&) {
        description.error = "not enough memory";
    } catch (const ConvertError& e) {
        description.error = e.what();
    }
    return description;
}

}  // namespace xbmcli
