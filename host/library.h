// What the stand-in host does differently on each system, beside the memory probes of
// load_limits_*.cpp: loading the filter module. The words for an error code of the system are
// xbmbase/system_words.h.
#pragma once

#include <cstdint>
#include <string>

namespace xbmhost::library {

// Throws std::runtime_error with the loader's words.
[[nodiscard]] void* open(const std::string& path);
[[nodiscard]] void* entry(void* library, const char* name);
void close(void* library) noexcept;
// Where the module sits relative to the running program or to the host library itself.
[[nodiscard]] std::string besideProgram();

}  // namespace xbmhost::library
