// The XBM text codec: line reading, number parsing, header parsing, row decoding and the
// writing of header and rows. All file access goes through the kernel handle given.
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

// Reads one line into buffer (kLineBufferSize bytes) and leaves the file just past it.
// consumed, when given, receives how far the file moved: the distance from the line's first
// byte to where the next read starts.
[[nodiscard]] int32_t xbmReadLine(int32_t handle, char* buffer, uint32_t* consumed = nullptr);

[[nodiscard]] int32_t xbmParseLong(const char* text, const char** end);

// Fills width, height, isCharData and dataOffset; the file position is restored on return.
[[nodiscard]] int32_t xbmReadHeader(int32_t handle, XbmHeader* header);

// Decodes the next row of rowBytes bytes, the size the header's width gives, in the element type
// the header names; on success the file stands at the first value of the following row.
[[nodiscard]] int32_t xbmReadRow(int32_t handle, const XbmHeader* header, uint8_t* row,
                                 uint32_t rowBytes);

[[nodiscard]] int32_t xbmWriteHeader(int32_t handle, const XbmHeader* header);

// Writes one row from the rowBytes bytes at row, at least as many as the header's width needs.
[[nodiscard]] int32_t xbmWriteRow(int32_t handle, const XbmHeader* header, const uint8_t* row,
                                  uint32_t rowBytes, bool isLastRow);

}  // namespace xbm
