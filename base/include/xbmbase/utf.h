// Text encodings shared by the kernel (file names for the OS), the host and the program: UTF-8
// and UTF-16 in both directions. Depends on nothing but the standard library.
//
// A POSIX file name is any string of bytes, not always UTF-8. So that every such name reaches
// the module and comes back to the system unchanged, a byte that is not part of valid UTF-8
// travels in UTF-16 as the lone surrogate U+DC00 + byte (U+DC80..U+DCFF): toUtf16 and fromUtf16
// are inverses on every byte string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xbmbase {

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void appendUtf8(std::string& out, uint32_t c);

// The length of the valid UTF-8 sequence at text[at] (1 to 4), with its code point; 0 when
// the byte there is not part of one.
[[nodiscard]] size_t utf8SequenceAt(std::string_view text, size_t at, uint32_t& codePoint);

// Bytes to UTF-16: valid UTF-8 as itself, every other byte as U+DC00 + byte.
[[nodiscard]] std::u16string toUtf16(std::string_view bytes);

// The bytes whose toUtf16 is exactly this text; false when there are none (an unpaired
// surrogate other than U+DC80..U+DCFF, or escaped bytes that would spell valid UTF-8, which
// would otherwise name the same file as the text they spell), and out then holds a prefix.
[[nodiscard]] bool fromUtf16(std::u16string_view utf16, std::string& out);

// The same for the names of Windows, which are UTF-16 and may hold an unpaired surrogate: as
// bytes, such a surrogate is what UTF-8's rule makes of its value (three bytes, ED A0..BF
// 80..BF: the WTF-8 form), except U+DC80..U+DCFF, which stand for a byte as above. Every other
// byte string comes to the UTF-16 toUtf16 makes of it, but for a run of encoded high
// surrogates followed by what would make a pair with them, which is read as bytes, so that the
// two are inverses on every byte string still. A name that has no bytes (escaped bytes that
// spell UTF-8 or an encoded surrogate) makes wtf8FromUtf16 false.
[[nodiscard]] std::u16string wtf8ToUtf16(std::string_view bytes);
[[nodiscard]] bool wtf8FromUtf16(std::u16string_view utf16, std::string& out);

// A name of this system as the system takes it: Windows's own UTF-16, unpaired surrogates
// and all; on POSIX systems the UTF-16 the kernel makes the same bytes of again.
#ifdef _WIN32
[[nodiscard]] inline std::u16string nameToUtf16(std::string_view name) { return wtf8ToUtf16(name); }
[[nodiscard]] inline bool nameFromUtf16(std::u16string_view name, std::string& out) {
    return wtf8FromUtf16(name, out);
}
#else
[[nodiscard]] inline std::u16string nameToUtf16(std::string_view name) { return toUtf16(name); }
[[nodiscard]] inline bool nameFromUtf16(std::u16string_view name, std::string& out) {
    return fromUtf16(name, out);
}
#endif

// UTF-16 to UTF-8 for people: an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string toUtf8(std::u16string_view utf16);

// Text for a person's terminal: valid UTF-8 as it is; a byte that is not part of it, and every
// control character (a line end, an escape sequence), as \xNN.
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace xbmbase
