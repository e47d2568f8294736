// The XBM text codec: line reading, number parsing, header parsing, row decoding and the
// writing of header and rows. All file access goes through the kernel handle given. The codec
// reads a line, a row, a header or a row of text at a time only for the tests
// (tests/reference/one_call.h), over the same code.
#pragma once

#include <cstdint>

namespace xbm {

inline constexpr char16_t kToolsTag[] = u"Common\\Tools";

inline constexpr uint32_t kLineBufferSize = 256;   // a line holds at most 255 bytes of text
inline constexpr uint32_t kTextPieceSize = 256;    // one formatted piece of header text
inline constexpr uint32_t kWorkBufferSize = 1024;  // text gathered before each write

struct XbmHeader {
    char* name;  // define-name prefix while reading, identifier while writing
    int32_t width;
    int32_t height;
    int32_t xPos;
    int32_t yPos;
    uint8_t isCharData;   // 1: 8-bit "char" elements, 0: 16-bit "short" elements
    uint32_t dataOffset;  // file position just after "{"
    int32_t invert;       // non-zero: every pixel byte is written inverted
};

[[nodiscard]] int32_t xbmParseLong(const char* text, const char** end);

// Fills width, height, isCharData and dataOffset; the file position is restored on return.
[[nodiscard]] int32_t xbmReadHeader(int32_t handle, XbmHeader* header);

}  // namespace xbm
