/*
 * Tells a format by comparing the first bytes with known signatures, the first match winning. Each
 * test checks the size before it looks at a byte, so a short or empty head falls through to other.
 */
#include "formats/sniff.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace xbmcli {
namespace {

bool startsWith(const unsigned char* head, size_t size, const char* magic, size_t length) {
    return size >= length && std::memcmp(head, magic, length) == 0;
}

// "BM" alone is too weak a mark for text: the size of a header BMP files have follows it.
bool isBmp(const unsigned char* head, size_t size) {
    if (!startsWith(head, size, "BM", 2) || size < 18) return false;
    // The file header takes 14 bytes, so the next header's size is at 14 to 17, low byte first:
    // 40, 0, 0, 0 reads as 40.
    const uint32_t header = uint32_t{head[14]} | uint32_t{head[15]} << 8 |
                            uint32_t{head[16]} << 16 | uint32_t{head[17]} << 24;
    for (const uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (header == known) return true;
    }
    return false;
}

}  // namespace

Content contentOf(const unsigned char* head, size_t size) {
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= sizeof kPng && std::memcmp(head, kPng, sizeof kPng) == 0) return Content::png;
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return Content::pnm;
    if (startsWith(head, size, "P7\n", 3)) return Content::pam;
    if (startsWith(head, size, "\xFF\xD8\xFF", 3)) return Content::jpeg;
    if (startsWith(head, size, "GIF87a", 6) || startsWith(head, size, "GIF89a", 6)) {
        return Content::gif;
    }
    // The lengths are passed in because these signatures contain a zero byte, where strlen would
    // stop.
    if (startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4)) {
        return Content::tiff;
    }
    // Other RIFF files, such as WAV, begin alike; bytes 8 to 11 name the kind.
    if (startsWith(head, size, "RIFF", 4) && size >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        return Content::webp;
    }
    if (isBmp(head, size)) return Content::bmp;
    return Content::other;
}

}  // namespace xbmcli
