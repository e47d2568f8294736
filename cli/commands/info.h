// xbm info: what image files hold, in words or JSON: XBM files as the filter module's probe
// reports them, files of other formats as their headers say.
#pragma once

#include <string>

#include "command_line/options.h"

namespace xbmcli {

// The command, from its parsed command line to the exit status. Throws UsageError.
[[nodiscard]] int infoCommand(const Parsed& parsed);

// Text as a JSON string, quoted. A byte that is not part of valid UTF-8 (a POSIX file name
// may hold any) is written as the escape \udcNN of the lone surrogate U+DC00 + byte: JSON's
// grammar takes it, and a parser that keeps lone surrogates gives the name back exactly
// (Python's os.fsencode of the parsed text is the name's bytes).
[[nodiscard]] std::string jsonString(const std::string& text);

}  // namespace xbmcli
