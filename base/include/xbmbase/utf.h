// Text encodings shared by the kernel (file names for the OS), the host and the program: UTF-8
// and UTF-16 in both directions. Depends on nothing but the standard library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xbmbase {

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void appendUtf8(std::string& out, uint32_t c);

// UTF-8 to UTF-16; a byte that does not begin a valid sequence becomes U+FFFD.
[[nodiscard]] std::u16string toUtf16(std::string_view utf8);

// UTF-16 to UTF-8 for the OS: false for an unpaired surrogate, out then holds a prefix.
[[nodiscard]] bool toUtf8Strict(std::u16string_view utf16, std::string& out);

// UTF-16 to UTF-8 for people: an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string toUtf8(std::u16string_view utf16);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string utf8Safe(std::string_view text);

}  // namespace xbmbase
