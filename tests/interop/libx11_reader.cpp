// Kept apart from the host's headers: Xlib defines macros (Status, Bool, None) that clash with
// them.
#include "interop/libx11_reader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace interop {

int libX11ReadBitmap(const char* file, unsigned* width, unsigned* height, unsigned char** data,
                     int* xHot, int* yHot) {
    *data = nullptr;
    return XReadBitmapFileData(file, width, height, data, xHot, yHot);
}

void libX11Free(unsigned char* data) {
    if (data != nullptr) XFree(data);
}

int libX11Success() { return BitmapSuccess; }

}  // namespace interop
