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

// XBM is C text: a control byte other than white space among the first bytes makes them no
// XBM file (nor any other text).
[[nodiscard]] bool mayBeText(const unsigned char* head, size_t size);

// How many of a file's first bytes beginsAsXbm looks at, at most.
inline constexpr size_t kXbmLookBytes = 1024;

// Whether the first bytes begin as XBM text does: "#define" (or "#  define"), after any white
// space and C comments. Bytes that end still inside them begin so only when all kXbmLookBytes
// were given (a long comment may come first); fewer are the whole file, and hold no define.
[[nodiscard]] bool beginsAsXbm(const unsigned char* head, size_t size);

}  // namespace xbmcli
