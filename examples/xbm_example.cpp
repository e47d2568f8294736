// A program built on the stand-in host: probes an XBM file, loads it, draws a frame around
// the picture, saves the result and reads it back a row at a time.
//
//     xbm_example IN.xbm OUT.xbm
#include <cstdio>
#include <exception>

#include "xbmfilter/filterhost.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xbm_example IN.xbm OUT.xbm\n");
        return 2;
    }
    try {
        const xbmhost::Module module = xbmhost::Module::openDefault();

        xbmhost::ImageInfo info;
        if (const xbmhost::Status probed = module.probe(argv[1], info); !probed.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[1], probed.message.c_str());
            return 1;
        }
        std::printf("probe: %d x %d, %d bit per pixel, %llu bytes\n", info.width, info.height,
                    info.bitsPerPixel, static_cast<unsigned long long>(info.memorySize));

        xbmhost::Bitmap picture;
        if (const xbmhost::Status loaded = module.load(argv[1], picture); !loaded.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[1], loaded.message.c_str());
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
        if (const xbmhost::Status saved = module.save(argv[2], picture); !saved.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[2], saved.message.c_str());
            return 1;
        }

        // Streaming holds one row at a time; the sink sees every row in order.
        const int32_t width = picture.width();
        long black = 0;
        int32_t rows = 0;
        const xbmhost::Status streamed = module.stream(argv[2], [&](const uint8_t* row, int32_t, uint32_t) {
            for (int32_t x = 0; x < width; ++x) black += (row[x / 8] >> (7 - x % 8)) & 1;
            ++rows;
            return int32_t{FLT_SUCCESS};
        });
        if (!streamed.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[2], streamed.message.c_str());
            return 1;
        }
        std::printf("saved: %s, %d rows, %ld black pixels\n", argv[2], rows, black);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xbm_example: %s\n", e.what());
        return 1;
    }
}
