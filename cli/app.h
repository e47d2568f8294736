// The xbm program: its commands, from the command line to the exit status.
#pragma once

#include <string>
#include <vector>

namespace xbmcli {

// Exit statuses: 0 done, 1 a file failed, 2 a wrong command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

[[nodiscard]] int run(const std::vector<std::string>& args);

// Text as a JSON string, quoted; bytes that are not valid UTF-8 become U+FFFD.
[[nodiscard]] std::string jsonString(const std::string& text);

}  // namespace xbmcli
