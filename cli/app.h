// The xbm program: from the command line to a command, and from it to the exit status.
#pragma once

#include <string>
#include <vector>

namespace xbmcli {

// Runs a command; a write to standard output that failed makes the status 1 and is reported,
// unless the command reported it (standardOutputReported).
[[nodiscard]] int run(const std::vector<std::string>& args);

}  // namespace xbmcli
