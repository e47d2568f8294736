// The system's words for one of its error codes, the one place they are made: the host's
// messages for a reason the kernel kept, its loader's failures, and the program's own file
// operations on Windows take them from here.
#pragma once

#include <cstdint>
#include <string>

namespace xbmbase {

// An errno value on POSIX systems ("No space left on device"); a GetLastError() code on
// Windows, as the system's message without its full stop, and the code: "Access is denied
// (error 5)".
[[nodiscard]] std::string systemErrorWords(uint32_t code);

}  // namespace xbmbase
