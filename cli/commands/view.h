// xbm view: an image drawn in the terminal with half blocks, each character cell holding two
// pixel rows.
#pragma once

#include <cstdint>
#include <cstdio>

#include "formats/input.h"
#include "options.h"

namespace xbmcli {

// Draws the image at most `columns` cells wide, scaled down by a whole factor when it is
// wider; a cell part is black when at least half of the pixels it stands for are. With
// colour, black ink on a white ground whatever the terminal's own colours. Throws
// ConvertError.
void drawImage(Input& input, int32_t columns, bool colour, std::FILE* out);

// The command, from its parsed command line to the exit status. Throws UsageError.
[[nodiscard]] int viewCommand(const Parsed& parsed);

}  // namespace xbmcli
