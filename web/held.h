// The picture the page works on, decoded once and kept as a PAM file in the in-memory file
// system (XBM text, which the module reads in no time, as itself), so that every move of a control
// converts it again without decoding it again: the program's own readers decode XBM, PBM/PGM/PPM,
// PAM, BMP and PNG; the browser decodes the rest and hands over RGBA.
#pragma once

#include <string>

namespace xbmweb {

// Decodes the file `in` into a PAM file `held` of 8-bit samples, the channels as the reader
// gives them (a PBM picture as grey 0 and 255), or keeps XBM text as it is: true, or false for a
// format whose signature the program knows but whose reader the page leaves to the browser (JPEG,
// GIF, TIFF, WebP). Throws std::exception in words.
[[nodiscard]] bool holdFile(const std::string& in, const std::string& held);

}  // namespace xbmweb
