#include "formats/sniff.h"

#include <cstring>

namespace xbmcli {

Content contentOf(const unsigned char* head, size_t size) {
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= sizeof kPng && std::memcmp(head, kPng, sizeof kPng) == 0) return Content::png;
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return Content::pnm;
    return Content::other;
}

}  // namespace xbmcli
