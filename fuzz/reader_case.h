// One fuzz case of a pixel reader: the bytes as a file of that content, read to the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/sniff.h"

namespace xbmfuzz {

// Aborts when a rule breaks: a reader either refuses the file with ConvertError (or runs out
// of memory) or gives a sized image of 1 to 4 channels and every row, and refuses a row past
// the last; so do the one-bit rows a conversion reads (PNG's and PNM's own readers). Images
// above a few million samples are opened and described but not read. Each file is also
// described as xbm info describes it, from its headers alone, as the reader does, and looked
// at as text that may begin as XBM.
void readerCase(xbmcli::Content content, const uint8_t* data, size_t size);

}  // namespace xbmfuzz
