// The line the codec is reading and where the file stands against it. The header reader and the
// row decoder read through one, and only it knows how far the last read moved the file past the
// line's first byte: what turns a place in the line into a file position.
#pragma once

#include <cstdint>

#include "Tools/Tools.h"

namespace xbm {

class LineCursor {
public:
    // buffer holds kLineBufferSize bytes and outlives the cursor.
    LineCursor(int32_t handle, char* buffer) : handle_(handle), line_(buffer) {}
    LineCursor(const LineCursor&) = delete;
    LineCursor& operator=(const LineCursor&) = delete;

    // Reads the next line into the buffer and leaves the file just past it.
    [[nodiscard]] int32_t next();

    [[nodiscard]] char* line() const { return line_; }
    [[nodiscard]] uint32_t consumed() const { return consumed_; }

    // The file position of a byte of the current line, found from where the file stands.
    [[nodiscard]] int32_t positionOf(const char* at, uint32_t& position) const;

    // Leaves the file at a byte of the current line, so that the next read starts there.
    [[nodiscard]] int32_t seekBackTo(const char* at) const;

private:
    int32_t handle_;
    char* line_;
    uint32_t consumed_ = 0;  // from the first byte of the line to where the next read starts
};

}  // namespace xbm
