// What a file holds, told by its first bytes rather than its name.
#pragma once

#include <cstddef>

namespace xbmcli {

// Each format by its signature, as the table of formats (formats/table.h) gives it. An XBM
// file has none: text that is no other format is left for the filter module to recognise or
// refuse.
enum class Content { png, pnm, pam, bmp, jpeg, gif, tiff, webp, other };

// How many of a file's first bytes contentOf looks at, at most.
inline constexpr size_t kSniffBytes = 18;

[[nodiscard]] Content contentOf(const unsigned char* head, size_t size);

}  // namespace xbmcli
