#include "held.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "formats/input.h"
#include "formats/readers.h"
#include "formats/sniff.h"
#include "rows/memory.h"
#include "xbmfilter/filterhost.h"

namespace xbmweb {
namespace {

using xbmcli::ConvertError;

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, Closer>;

const char* tupleType(uint32_t channels) {
    switch (channels) {
        case 1:
            return "GRAYSCALE";
        case 2:
            return "GRAYSCALE_ALPHA";
        case 3:
            return "RGB";
        case 4:
            return "RGB_ALPHA";
        default:
            throw ConvertError("a picture of " + std::to_string(channels) + " channels");
    }
}

// Writes every row of `pixels` as PAM to `held`; nothing is left of it on a failure.
void writePam(xbmcli::image::PixelRows& pixels, const std::string& held) {
    const uint32_t width = pixels.width();
    const uint32_t height = pixels.height();
    const uint32_t channels = pixels.channels();
    const size_t rowSize = xbmcli::image::rowBuffer(uint64_t{width} * channels, 1);
    std::vector<uint8_t> row(rowSize);
    FilePtr out(std::fopen(held.c_str(), "wb"));
    if (!out) throw ConvertError("cannot write the decoded picture");
    bool written = std::fprintf(out.get(),
                                "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\n"
                                "TUPLTYPE %s\nENDHDR\n",
                                width, height, channels, tupleType(channels)) > 0;
    try {
        for (uint32_t y = 0; y < height && written; ++y) {
            pixels.read(row.data());
            written = std::fwrite(row.data(), 1, rowSize, out.get()) == rowSize;
        }
    } catch (...) {
        out.reset();
        std::remove(held.c_str());
        throw;
    }
    if (std::fclose(out.release()) != 0 || !written) {
        std::remove(held.c_str());
        throw ConvertError("cannot write the decoded picture");
    }
}

// The bytes of `in` from where it stands, into `held`; nothing is left of it on a failure.
void copyFile(std::FILE* in, const std::string& held) {
    FilePtr out(std::fopen(held.c_str(), "wb"));
    if (!out) throw ConvertError("cannot keep the picture");
    char block[65536];
    bool copied = true;
    for (size_t got; copied && (got = std::fread(block, 1, sizeof block, in)) != 0;) {
        copied = std::fwrite(block, 1, got, out.get()) == got;
    }
    copied = copied && std::ferror(in) == 0;
    if (std::fclose(out.release()) != 0 || !copied) {
        std::remove(held.c_str());
        throw ConvertError("cannot keep the picture");
    }
}

}  // namespace

bool holdFile(const std::string& in, const std::string& held) {
    FilePtr file(std::fopen(in.c_str(), "rb"));
    if (!file) throw ConvertError("cannot open the file");
    unsigned char head[xbmcli::kSniffBytes] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    const xbmcli::Content content = xbmcli::contentOf(head, got);
    xbmcli::MemoryBudget& budget = xbmcli::MemoryBudget::standard();
    if (content == xbmcli::Content::other) {
        // Text for the module, which reads it again for each conversion (its text is a small
        // file, and reading it is what keeps its hot spot as the program keeps it): kept as
        // it is, once the module's probe has accepted it.
        const xbmhost::Module module = xbmhost::Module::openDefault();
        { xbmcli::Input probed(module, in, xbmcli::Threshold(), budget); }
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) throw ConvertError("cannot read the file");
        copyFile(file.get(), held);
        return true;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) throw ConvertError("cannot read the file");
    xbmcli::ConversionMemory memory(budget);
    // A damaged picture is refused here as the program refuses it: the page has no option to
    // read past it.
    xbmcli::Damage damage(xbmcli::Damage::Policy::refuse);
    const std::unique_ptr<xbmcli::PixelReader> reader =
        xbmcli::openPixelReader(content, file.get(), memory, damage);
    if (!reader) return false;
    writePam(*reader, held);
    return true;
}

}  // namespace xbmweb
