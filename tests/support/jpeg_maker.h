// Grey JPEG files made by libjpeg's own encoder, in memory, for the suites' fixtures: where
// the build finds libjpeg through pkg-config (target xbm_jpeg_maker), not in the Windows
// cross build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xbmtest {

// A scan of the one component: coefficients first to last (0 the DC), and the bits of
// successive approximation, high (0 in a first scan) and low.
struct JpegScan {
    int first;
    int last;
    int high;
    int low;
};

struct JpegMaking {
    bool progressive = false;            // libjpeg's usual progressive scans
    std::vector<JpegScan> scans = {};    // a scan script of one's own instead, when not empty
    int quality = 0;                     // 1 to 100; 0 keeps libjpeg's default
    std::vector<std::string> app1 = {};  // APP1 segments' payloads, written in this order
};

// Fills row y of grey samples, as wide as the image.
using GreyRowFill = std::function<void(uint32_t y, std::vector<uint8_t>& row)>;

// The JPEG file of the rows.
[[nodiscard]] std::string greyJpeg(uint32_t width, uint32_t height, const GreyRowFill& fill,
                                   const JpegMaking& making = {});
// The same, every sample `grey`.
[[nodiscard]] std::string flatGreyJpeg(uint32_t width, uint32_t height, uint8_t grey,
                                       const JpegMaking& making = {});

}  // namespace xbmtest
