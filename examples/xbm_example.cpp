// A program built on the stand-in host: probes an XBM file, loads it, draws a frame around
// the picture, saves the result and reads it back a row at a time. --max-bytes bounds the
// bitmap the load may hold (by default a quarter of the machine's memory).
//
//     xbm_example [--max-bytes N] IN.xbm OUT.xbm
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "xbmfilter/filterhost.h"

namespace {

bool parseBytes(const char* text, uint64_t& out) {
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE) return false;
    out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    xbmhost::Limits limits = xbmhost::Limits::defaults();
    const bool limited = argc == 5 && std::strcmp(argv[1], "--max-bytes") == 0;
    if (limited ? !parseBytes(argv[2], limits.maxBytes) : argc != 3) {
        std::fprintf(stderr, "usage: xbm_example [--max-bytes N] IN.xbm OUT.xbm\n");
        return 2;
    }
    if (limited)
        limits.maxPixels = limits.maxBytes > UINT64_MAX / 8 ? UINT64_MAX : limits.maxBytes * 8;
    const char* in = argv[argc - 2];
    const char* out = argv[argc - 1];
    try {
        xbmhost::Module module = xbmhost::Module::openDefault();
        module.setLimits(limits);  // before the module is shared by threads, if it is

        xbmhost::ImageInfo info;
        if (const xbmhost::Status probed = module.probe(in, info); !probed.ok()) {
            std::fprintf(stderr, "%s: %s\n", in, probed.message.c_str());
            return 1;
        }
        std::printf("probe: %d x %d, %d bit per pixel, %llu bytes\n", info.width, info.height,
                    info.bitsPerPixel, static_cast<unsigned long long>(info.memorySize));

        xbmhost::Bitmap picture;
        if (const xbmhost::Status loaded = module.load(in, picture); !loaded.ok()) {
            std::fprintf(stderr, "%s: %s\n", in, loaded.message.c_str());
            return 1;
        }
        for (int32_t x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, 0, true);
            picture.setPixel(x, picture.height() - 1, true);
        }
        for (int32_t y = 0; y < picture.height(); ++y) {
            picture.setPixel(0, y, true);
            picture.setPixel(picture.width() - 1, y, true);
        }
        if (const xbmhost::Status saved = module.save(out, picture); !saved.ok()) {
            std::fprintf(stderr, "%s: %s\n", out, saved.message.c_str());
            return 1;
        }

        // Streaming holds one row at a time; the sink sees every row in order.
        const int32_t width = picture.width();
        long black = 0;
        int32_t rows = 0;
        const xbmhost::Status streamed =
            module.stream(out, [&](const uint8_t* row, int32_t, uint32_t) {
                for (int32_t x = 0; x < width; ++x) black += (row[x / 8] >> (7 - x % 8)) & 1;
                ++rows;
                return int32_t{FLT_SUCCESS};
            });
        if (!streamed.ok()) {
            std::fprintf(stderr, "%s: %s\n", out, streamed.message.c_str());
            return 1;
        }
        std::printf("saved: %s, %d rows, %ld black pixels\n", out, rows, black);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xbm_example: %s\n", e.what());
        return 1;
    }
}
