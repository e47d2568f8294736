// Result codes in words, with the system's reason where the file system failed.
#pragma once

#include <cstdint>

#include "xbmfilter/filterhost.h"

namespace xbmhost {

// Whether FLT_ERR_OPEN is about a file to read or one to write.
enum class Opening { existing, create };

// The result's Status; for FLT_ERR_OPEN, _READ, _WRITE and _SEEK with the system's words for
// `reason` (an errno or GetLastError() value the kernel kept, 0 for none) before the code's
// name: "the file could not be read: Input/output error (FLT_ERR_READ)".
[[nodiscard]] Status withSystemReason(int32_t code, uint32_t reason,
                                      Opening opening = Opening::existing);

}  // namespace xbmhost
