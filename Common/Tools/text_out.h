// The text of one save, gathered in a single work block across header and rows and written
// whenever the block is full. It is the one formatter of the module's text: the row a call of
// tests/reference is this with a block of kWorkBufferSize bytes.
#pragma once

#include <cstdint>

#include "Tools/Tools.h"

namespace xbm {

// Large enough that a kernel hands the writes straight to the system.
inline constexpr uint32_t kTextOutBlockSize = 64 * 1024 + 16;

class TextOut {
public:
    // block holds capacity bytes, at least kWorkBufferSize.
    TextOut(int32_t handle, char* block, uint32_t capacity)
        : handle_(handle), block_(block), capacity_(capacity) {}
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // The bytes a block needs to hold everything at once: the header's room and the rows.
    [[nodiscard]] static int64_t sizeOf(int32_t width, int32_t rows);

    // The header, first; the caller has the file at its start.
    [[nodiscard]] int32_t header(const XbmHeader& header);
    // One row: its line break and entries, and the closing after the last row.
    [[nodiscard]] int32_t row(const XbmHeader& header, const uint8_t* row, uint32_t rowBytes,
                              bool isLastRow);
    // Writes what is gathered.
    [[nodiscard]] int32_t flush();

private:
    [[nodiscard]] int32_t room(uint32_t size);

    int32_t handle_;
    char* block_;
    uint32_t capacity_;
    uint32_t length_ = 0;
};

}  // namespace xbm
