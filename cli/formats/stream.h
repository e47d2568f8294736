// What the writers of image streams share: the words of a failed write, and the last check
// that a stream got every row.
#pragma once

#include <cstdint>
#include <cstdio>

namespace xbmcli {

// Throws ConvertError with the system's reason, from errno.
[[noreturn]] void failWrite();
// Throws ConvertError unless `written` rows are all `height` and the stream took every byte.
void finishStream(std::FILE* out, int32_t written, int32_t height);

}  // namespace xbmcli
