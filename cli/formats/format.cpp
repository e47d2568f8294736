/*
 * Maps format names, paths and Format values onto one another through one small table, which
 * formatNamed, extensionOf and formatNames scan in order. formatOfPath only cuts out the extension
 * and leaves the lookup to formatNamed, so a name added to the table is at once accepted,
 * recognised as an extension and listed.
 */
#include "formats/format.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace xbmcli {
namespace {

struct Name {
    const char* name;
    Format format;
};

// A format's own name comes first; the extension of its files is that name.
constexpr Name kNames[] = {
    {"xbm", Format::xbm}, {"png", Format::png}, {"pbm", Format::pbm},
    {"pnm", Format::pbm}, {"pgm", Format::pgm}, {"ppm", Format::ppm},
};

}  // namespace

std::optional<Format> formatNamed(std::string_view name) {
    std::string lower(name);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Name& entry : kNames) {
        if (lower == entry.name) return entry.format;
    }
    return std::nullopt;
}

std::optional<Format> formatOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "out.d/image" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    return formatNamed(std::string_view(path).substr(dot + 1));
}

std::string extensionOf(Format format) {
    for (const Name& entry : kNames) {
        if (entry.format == format) return std::string(".") + entry.name;
    }
    return "";
}

std::string formatNames() {
    std::string names;
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (i != 0) names += i + 1 == std::size(kNames) ? " or " : ", ";
        names += kNames[i].name;
    }
    return names;
}

}  // namespace xbmcli
