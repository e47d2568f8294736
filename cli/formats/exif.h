// The one thing xbm reads of an EXIF block (a JPEG's APP1 segment): the Orientation of its
// first image directory. The block is a file's bytes, of any content: every offset and count
// is checked before it is followed, and anything malformed or missing gives 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xbmcli {

// The marker an APP1 segment of EXIF begins with, before its TIFF-structured block.
inline constexpr unsigned char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// The Orientation (tag 0x0112, one SHORT) of IFD0 in an APP1 segment's payload (`size` bytes
// from kExifPrefix on): 1 to 8, or 1 where the block is not EXIF, is malformed, has no such
// tag or gives a value outside 1 to 8.
[[nodiscard]] uint32_t exifOrientation(const unsigned char* payload, size_t size);

}  // namespace xbmcli
