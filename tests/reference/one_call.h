// The codec a piece at a time, for the tests and the transcript program: one line, one row, the
// header or one row of text per call, each a thin wrapper of the module's own code (the line
// cursor, the row decoder, the writer's formatter), which the module does without.
#pragma once

#include <cstdint>

#include "Tools/Tools.h"
#include "xbmfilter/filter.h"

namespace xbm {

// Reads one line into buffer (kLineBufferSize bytes) and leaves the file just past it.
// consumed, when given, receives how far the file moved: the distance from the line's first
// byte to where the next read starts.
[[nodiscard]] int32_t xbmReadLine(int32_t handle, char* buffer, uint32_t* consumed = nullptr);

// Decodes the next row of rowBytes bytes, the size the header's width gives, in the element type
// the header names; on success the file stands at the first value of the following row.
[[nodiscard]] int32_t xbmReadRow(int32_t handle, const XbmHeader* header, uint8_t* row,
                                 uint32_t rowBytes);

// The header's text, from the file's start, as a save writes it.
[[nodiscard]] int32_t xbmWriteHeader(int32_t handle, const XbmHeader* header);

// Writes one row from the rowBytes bytes at row, at least as many as the header's width needs,
// as a save writes it, through a block of kWorkBufferSize bytes.
[[nodiscard]] int32_t xbmWriteRow(int32_t handle, const XbmHeader* header, const uint8_t* row,
                                  uint32_t rowBytes, bool isLastRow);

}  // namespace xbm
