#include "formats/exif.h"

#include <cstring>

namespace xbmcli {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShort = 3;
constexpr size_t kEntryBytes = 12;

// The TIFF block after the prefix, read in its own byte order; every read is checked against
// its size by the caller.
struct Block {
    const unsigned char* bytes;
    size_t size;
    bool bigEndian;

    [[nodiscard]] uint32_t u16(size_t at) const {
        const uint32_t a = bytes[at];
        const uint32_t b = bytes[at + 1];
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    }
    [[nodiscard]] uint32_t u32(size_t at) const {
        return bigEndian ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
    }
};

}  // namespace

uint32_t exifOrientation(const unsigned char* payload, size_t size) {
    if (payload == nullptr || size < sizeof kExifPrefix ||
        std::memcmp(payload, kExifPrefix, sizeof kExifPrefix) != 0) {
        return 1;
    }
    Block block{payload + sizeof kExifPrefix, size - sizeof kExifPrefix, false};
    // The header: II or MM, 42, the offset of IFD0.
    if (block.size < 8) return 1;
    if (block.bytes[0] == 'M' && block.bytes[1] == 'M') {
        block.bigEndian = true;
    } else if (block.bytes[0] != 'I' || block.bytes[1] != 'I') {
        return 1;
    }
    if (block.u16(2) != 42) return 1;
    const uint32_t ifd = block.u32(4);
    // Its count of entries, then the entries, all inside the block.
    if (ifd < 8 || ifd > block.size || block.size - ifd < 2) return 1;
    const size_t count = block.u16(ifd);
    const size_t first = size_t{ifd} + 2;
    if (count > (block.size - first) / kEntryBytes) return 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = first + i * kEntryBytes;
        if (block.u16(at) != kOrientationTag) continue;
        // One SHORT, held in the entry's value field itself.
        if (block.u16(at + 2) != kShort || block.u32(at + 4) != 1) return 1;
        const uint32_t value = block.u16(at + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

}  // namespace xbmcli
