#include "reader_case.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "formats/prepared.h"
#include "formats/readers.h"
#include "formats/sniff.h"
#include "rows/memory.h"

namespace xbmfuzz {
namespace {

// Bounds the work of one case: 2048 × 2048 with one channel is exactly 4194304 samples and is
// read, while with three channels the case ends before any row.
constexpr uint64_t kMaxSamples = uint64_t{1} << 22;

// XBM_FUZZ_BIG set (scripts/fuzz.sh --big): images of any declared size are read whole, under
// a budget of 2 GiB, so that what a small input costs is bounded by libFuzzer's -timeout and
// -rss_limit_mb alone, which that run sets low: a claim that costs memory before its data, or
// data that makes a reader work without end, is a finding.
bool big() {
    static const bool set = std::getenv("XBM_FUZZ_BIG") != nullptr;
    return set;
}

uint64_t mostSamples() { return big() ? UINT64_MAX : kMaxSamples; }

// Aborts instead of throwing, so the handlers in readerCase cannot take a broken rule for a
// refusal.
[[noreturn]] void broken(const char* rule) {
    std::fprintf(stderr, "broken rule: %s\n", rule);
    std::abort();
}

struct Closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Every case's gathers under one budget, as a conversion's are: larger than the images read
// here gather, small enough that what a header claims beyond it is refused, not allocated.
xbmcli::MemoryBudget& budget() {
    static xbmcli::MemoryBudget shared(big() ? uint64_t{2} << 30 : uint64_t{256} << 20);
    return shared;
}

void readAll(xbmcli::Content content, std::FILE* in, xbmcli::Damage& damage, bool oneBit,
             bool shrink) {
    xbmcli::ConversionMemory memory(budget());
    std::unique_ptr<xbmcli::PixelReader> reader =
        xbmcli::openPixelReader(content, in, memory, damage);
    if (reader == nullptr) broken("a reader in the table of this build");
    const xbmcli::Description description = reader->description();
    if (description.width == 0 || description.height == 0 || description.format.empty()) {
        broken("a described image has a size and a format");
    }
    if (shrink) reader->shrinkHint(description.width / 3, description.height / 3);
    const uint32_t w = reader->width();
    const uint32_t h = reader->height();
    const uint32_t channels = reader->channels();
    if (w == 0 || h == 0 || w > description.width || h > description.height) {
        broken("rows no wider nor more than the file says");
    }
    if (channels < 1 || channels > 4) broken("1 to 4 channels");
    if (uint64_t{w} * h * channels > mostSamples()) return;
    if (oneBit) {
        xbmcli::PreparedRows rows(std::move(reader), xbmcli::Threshold());
        std::vector<uint8_t> row(xbmcli::bitRowBytes(rows.width()));
        for (uint32_t y = 0; y < rows.height(); ++y) rows.read(row.data());
        return;
    }
    std::vector<uint8_t> row(size_t{w} * channels);
    for (uint32_t y = 0; y < h; ++y) reader->read(row.data());
    try {
        reader->read(row.data());
    } catch (const xbmcli::ConvertError&) {
        return;
    }
    broken("a row past the last is refused");
}

// The one-bit rows a conversion without image preparation reads: the pipeline of one stage, an
// interlaced PNG gathered at one bit.
void readRows(xbmcli::Content content, std::FILE* in, xbmcli::Damage& damage) {
    xbmcli::ConversionMemory memory(budget());
    std::unique_ptr<xbmcli::BitRows> rows =
        xbmcli::openRowReader(content, in, xbmcli::Threshold(), budget(), memory, damage);
    if (rows == nullptr) broken("a reader in the table of this build");
    if (rows->width() == 0 || rows->height() == 0) broken("one-bit rows have a size");
    if (uint64_t{rows->width()} * rows->height() > mostSamples()) return;
    std::vector<uint8_t> row(xbmcli::bitRowBytes(rows->width()));
    for (uint32_t y = 0; y < rows->height(); ++y) rows->read(row.data());
    try {
        rows->read(row.data());
    } catch (const xbmcli::ConvertError&) {
        return;
    }
    broken("a one-bit row past the last is refused");
}

// What xbm info says of the file, its headers read under no budget: a size and a format, at
// least one frame or page where it counts them, and where the reader opens the file too, what
// the reader's own description says.
void describe(xbmcli::Content content, std::FILE* in) {
    std::optional<xbmcli::Description> described;
    try {
        described = xbmcli::describeImage(content, in);
    } catch (const xbmcli::ConvertError&) {
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!described) broken("a format in the table is described");
    if (described->width == 0 || described->height == 0 || described->format.empty()) {
        broken("a described image has a size and a format");
    }
    if (described->frames.value_or(1) == 0 || described->pages.value_or(1) == 0) {
        broken("a counted image has at least one frame or page");
    }
    if (std::fseek(in, 0, SEEK_SET) != 0) return;
    xbmcli::ConversionMemory memory(budget());
    xbmcli::Damage damage(xbmcli::Damage::Policy::accept);  // as the description reads past it
    std::unique_ptr<xbmcli::PixelReader> reader;
    try {
        reader = xbmcli::openPixelReader(content, in, memory, damage);
    } catch (const xbmcli::ConvertError&) {
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    const xbmcli::Description own = reader->description();
    if (own.format != described->format || own.width != described->width ||
        own.height != described->height || own.colourType != described->colourType ||
        own.bitsPerPixel != described->bitsPerPixel) {
        broken("the headers alone describe the image as its reader does");
    }
}

// The look of XBM text, which the sniffing gives every file of no signature.
void look(const uint8_t* data, size_t size) {
    const size_t head = size < xbmcli::kXbmLookBytes ? size : xbmcli::kXbmLookBytes;
    const bool xbm = xbmcli::beginsAsXbm(data, head);
    static_cast<void>(xbmcli::mayBeText(data, head));
    if (xbm && head < xbmcli::kXbmLookBytes && std::memchr(data, '#', head) == nullptr) {
        broken("text that begins as XBM holds a '#'");
    }
}

// The bytes as a file to read from the start.
std::FILE* openBytes(const uint8_t* data, size_t size) {
#ifdef _WIN32
    // Windows has no fmemopen: a temporary file, which the C library deletes as it closes.
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return nullptr;
    if (std::fwrite(data, 1, size, f) != size || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
#else
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
#endif
}

}  // namespace

void readerCase(xbmcli::Content content, const uint8_t* data, size_t size) {
    if (size == 0) return;
    look(data, size);
    {
        const std::unique_ptr<std::FILE, Closer> described(openBytes(data, size));
        if (described != nullptr) describe(content, described.get());
    }
    const std::unique_ptr<std::FILE, Closer> in(openBytes(data, size));
    if (in == nullptr) return;
    // The last byte picks the way the rows are taken, and whether damage is refused at the
    // first sign or read past (--allow-truncated).
    const uint8_t pick = data[size - 1];
    xbmcli::Damage damage((pick & 8) != 0 ? xbmcli::Damage::Policy::accept
                                          : xbmcli::Damage::Policy::refuse);
    try {
        if ((pick & 4) != 0) {
            readRows(content, in.get(), damage);
        } else {
            readAll(content, in.get(), damage, (pick & 1) != 0, (pick & 2) != 0);
        }
    } catch (const xbmcli::ConvertError&) {
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace xbmfuzz
