// Loading the filter module: the one part of the stand-in host that differs between platforms.
#pragma once

#include <string>

namespace xbmhost::library {

// Throws std::runtime_error with the loader's words.
[[nodiscard]] void* open(const std::string& path);
[[nodiscard]] void* entry(void* library, const char* name);
void close(void* library) noexcept;
// Where the module sits relative to the running program or to the host library itself.
[[nodiscard]] std::string besideProgram();

// The system's reason for the last failed call on this thread (errno, or GetLastError on
// Windows), in words: empty when none was given since forgetSystemError().
void forgetSystemError() noexcept;
[[nodiscard]] std::string systemError();

}  // namespace xbmhost::library
