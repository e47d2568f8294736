// The writer of any format that xbm writes to a stream: all but XBM, which the filter module
// writes to a file of its own naming.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "formats/format.h"
#include "rows/rows.h"

namespace xbmcli {

// `plain`: PNM as text. The stream stays the caller's. Throws ConvertError, for XBM too.
[[nodiscard]] std::unique_ptr<RowWriter> makeWriter(Format format, std::FILE* out, bool plain,
                                                    int32_t width, int32_t height);

}  // namespace xbmcli
