// xbm view: an image drawn in the terminal, in braille dots, half blocks or ASCII
// (view_drawing).
#pragma once

#include "command_line/options.h"
#include "commands/view_drawing.h"

namespace xbmcli {

// The command, from its parsed command line to the exit status. Throws UsageError.
[[nodiscard]] int viewCommand(const Parsed& parsed);

}  // namespace xbmcli
