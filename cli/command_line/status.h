// The program's exit status, which every command returns, and the one failure the program
// itself reports after the command: a write to standard output that did not reach it.
#pragma once

namespace xbmcli {

// Exit statuses: 0 done, 1 a file failed, 2 a wrong command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Says that a failure of standard output was reported with the failure of the command, so
// that the program does not report it again.
void standardOutputReported() noexcept;
[[nodiscard]] bool standardOutputWasReported() noexcept;

}  // namespace xbmcli
