#pragma once

namespace interop {

// XReadBitmapFileData; the data is rows of (width + 7) / 8 bytes, leftmost pixel in bit 0.
int libX11ReadBitmap(const char* file, unsigned* width, unsigned* height, unsigned char** data,
                     int* xHot, int* yHot);
void libX11Free(unsigned char* data);
int libX11Success();

}  // namespace interop
