#include "command_line/status.h"

#include <atomic>

namespace xbmcli {
namespace {

// Set from any thread of a command, read once it has returned.
std::atomic<bool> outputFailureReported{false};

}  // namespace

void standardOutputReported() noexcept { outputFailureReported = true; }

bool standardOutputWasReported() noexcept { return outputFailureReported.load(); }

}  // namespace xbmcli
