// xbm info: what image files hold, in words or JSON: XBM files as the filter module's probe
// reports them, files of other formats as their headers say.
#pragma once

#include <string>

#include "options.h"

namespace xbmcli {

// The command, from its parsed command line to the exit status. Throws UsageError.
[[nodiscard]] int infoCommand(const Parsed& parsed);

// Text as a JSON string, quoted; bytes that are not valid UTF-8 become U+FFFD.
[[nodiscard]] std::string jsonString(const std::string& text);

}  // namespace xbmcli
