// The xbm program: from the command line to a command, and from it to the exit status.
#pragma once

#include <string>
#include <vector>

namespace xbmcli {

// Exit statuses: 0 done, 1 a file failed, 2 a wrong command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs a command; a write to standard output that failed makes the status 1 and is reported,
// unless the command reported it.
[[nodiscard]] int run(const std::vector<std::string>& args);

// Says that a failure of standard output was reported with the failure of the command.
void standardOutputReported() noexcept;

}  // namespace xbmcli
