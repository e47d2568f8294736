// xbm view: an image drawn in the terminal with half blocks, each character cell holding two
// pixel rows.
#pragma once

#include <cstdint>
#include <cstdio>

#include "command_line/options.h"
#include "formats/input.h"

namespace xbmcli {

struct ViewOptions {
    int32_t columns = 80;  // the most cells to a line
    int32_t lines = 0;     // the most lines, or 0 for no limit
    bool colour = false;   // black ink on a white ground whatever the terminal's own colours
    bool utf8 = true;      // half blocks; otherwise ASCII characters
    bool invert = false;   // white pixels drawn as ink, for light text on a dark ground
};

// Draws the image within the columns and lines, shrunk by the smallest whole factor that
// fits; how a shrunk cell half turns black is told in view.cpp. Throws ConvertError.
void drawImage(Input& input, const ViewOptions& options, std::FILE* out);

// The command, from its parsed command line to the exit status. Throws UsageError.
[[nodiscard]] int viewCommand(const Parsed& parsed);

}  // namespace xbmcli
