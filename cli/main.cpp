#include <cstdio>
#include <exception>
#include <string>

#include "host/filterhost.h"

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "info") {
        std::fprintf(stderr, "usage: xbm info FILE...\n");
        return 2;
    }
    try {
        auto module = xbmhost::Module::openDefault();
        int failed = 0;
        for (int i = 2; i < argc; ++i) {
            xbmhost::ImageInfo info;
            const auto status = module.probe(argv[i], info);
            if (status.ok()) {
                std::printf("%s: %d x %d, %d bit per pixel, %llu bytes\n", argv[i], info.width,
                            info.height, info.bitsPerPixel,
                            static_cast<unsigned long long>(info.memorySize));
            } else {
                std::printf("%s: %s\n", argv[i], status.message.c_str());
                ++failed;
            }
        }
        return failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xbm: %s\n", e.what());
        return 1;
    }
}
