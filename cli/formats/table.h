// The one table of the formats xbm knows, a row each: how a file of it is recognised, its
// name, its reader in this build, what `xbm info` says of it, and the names it is written
// under. Everything that names formats for a person (the help, the manual page, the messages)
// or for a script (the fuzz targets, the interop test) reads this table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/damage.h"
#include "formats/format.h"
#include "formats/readers.h"
#include "formats/sniff.h"
#include "rows/memory.h"

namespace xbmcli {

// A name for --to and the extension of an output file, or an extension only.
struct WrittenName {
    const char* name;  // "pbm"
    Format format;
    bool extensionOnly = false;  // "h": a C header, XBM text in the firmware layout
};

// A format's reader in this build: none where the build does not read the format.
struct FormatReader {
    bool built = false;
    // Its pixel reader, from the start of the stream, gathering under `memory`, damage found
    // going to `damage` (both must outlive it); nullptr for XBM, which the module reads.
    std::unique_ptr<PixelReader> (*open)(std::FILE* in, image::GatherBudget& memory,
                                         Damage& damage) = nullptr;
    // What its header says, wherever the stream is; nullptr as for open. Throws ConvertError.
    Description (*describe)(std::FILE* in) = nullptr;
};

struct FormatRow {
    // Content::other for XBM, which has no signature: the filter module recognises it.
    Content content = Content::other;
    const char* key = "";     // "jpeg": its fuzz target, seed corpus and interop files
    const char* name = "";    // "JPEG": what xbm info and the messages call it
    const char* listed = "";  // in a list of formats read: "PBM/PGM/PPM" for PNM, else the name
    const char* readBy = "";  // "libjpeg-turbo", "our own reader", ...
    // The CMake option that builds its reader where its library is found; nullptr for a format
    // every build reads.
    const char* option = nullptr;
    // Whether the first bytes are its signature; nullptr for XBM.
    bool (*recognise)(const unsigned char* head, size_t size) = nullptr;
    FormatReader reader;
    const char* detail = "";    // what convert's help adds to the name: "the first frame"
    const char* gathered = "";  // what --max-memory's help says is held whole of it
    // The sizes it decodes at when shrunk, as --resize's help says: "1/2, 1/4 or 1/8".
    const char* shrinks = "";
    std::span<const WrittenName> written = {};  // empty for a format only read
};

// Every format, XBM first, then as lists of formats read name them.
[[nodiscard]] std::span<const FormatRow> formatTable();
// The row of content; for Content::other, XBM's.
[[nodiscard]] const FormatRow& formatRow(Content content);

// Every name written, in the order of Format and, within a format, of its row: its own name
// first, then others it is also given ("pnm" for PBM).
[[nodiscard]] const std::vector<WrittenName>& writtenNames();

// The formats that every build reads (one without the optional readers no more), for a person, when
// this build reads more: "XBM, PBM/PGM/PPM, PNG, PAM and BMP"; "" when it reads only those.
[[nodiscard]] std::string formatsOfEveryBuild();

// Names for a person: "A, B and C" (last is " and ") or "A, B or C".
[[nodiscard]] std::string listed(const std::vector<std::string>& names, const char* last);

}  // namespace xbmcli
