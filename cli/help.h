// The words of `xbm --help`, `xbm COMMAND --help` and the manual page: the command table of
// options.h, with what the program says of itself as a whole.
#pragma once

#include <string>

#include "command_line/options.h"

namespace xbmcli {

[[nodiscard]] const char* version();

// Text for a terminal, lines within 79 columns.
[[nodiscard]] std::string programHelp();
[[nodiscard]] std::string commandHelp(const CommandHelp& command);
// The manual page, xbm(1), in roff.
[[nodiscard]] std::string manPage();

}  // namespace xbmcli
