// The formats xbm writes, by name and by a file name's extension, as the table of formats
// (formats/table.h) names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xbmcli {

enum class Format { xbm, png, pbm, pgm, ppm };

// "xbm", "png", "pbm", "pgm", "ppm" in any letter case; "pnm" is taken as "pbm" (a one-bit
// image).
[[nodiscard]] std::optional<Format> formatNamed(std::string_view name);
// From the file name's extension, in any letter case: those names, and "h" for XBM.
[[nodiscard]] std::optional<Format> formatOfPath(const std::string& path);
// Whether an input is named as XBM text: ".xbm" in any letter case, not ".h", which names
// many files that hold no picture.
[[nodiscard]] bool namedXbm(const std::string& path);
// The file name's extension, without its dot; empty when it has none.
[[nodiscard]] std::string_view extensionOfPath(std::string_view path);
// ".xbm", ".png", ".pbm", ".pgm", ".ppm".
[[nodiscard]] std::string extensionOf(Format format);
// Every name formatNamed takes, for a person: "xbm, png, ..., pgm or ppm".
[[nodiscard]] std::string formatNames();
// The formats written with their extensions, for a person: "XBM (.xbm, .h), PNG (.png) and
// PBM/PGM/PPM (.pbm, .pnm, .pgm, .ppm)".
[[nodiscard]] std::string formatsWritten();

}  // namespace xbmcli
