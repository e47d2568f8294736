// An XBM file's hot spot, as its defines give it: X11's NAME_x_hot and NAME_y_hot, or the
// module's own spelling NAME_x_pos and NAME_y_pos. The module's probe reports none, so the
// codec's own header parse is run again (xbm/observed.h) and told of every define it takes:
// the program reads the header no other way than the module does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace xbmcli {

struct XbmHotSpot {
    int32_t x = 0;
    int32_t y = 0;
    const char* spelling = "hot";  // "hot" or "pos", the suffix the file's defines have
    int32_t width = 0;             // of the picture, as the header gives it
    int32_t height = 0;
};

// The hot spot of the XBM header behind a kernel handle opened for reading (read from its
// start, left anywhere): both of a pair of defines named after the array's prefix, x_hot and
// y_hot first; nothing when the file has neither pair, or its header does not parse.
[[nodiscard]] std::optional<XbmHotSpot> readXbmHotSpot(int32_t handle);
// The same for a file by name, opened through the kernel.
[[nodiscard]] std::optional<XbmHotSpot> readXbmHotSpot(const std::string& path);

}  // namespace xbmcli
