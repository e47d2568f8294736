/*
 * Answers questions about format names and file extensions by scanning the tables of
 * formats/table.h in their order, so lookups and messages rest on the same entries. Both lookups
 * go through named(), told whether names that serve only as extensions count.
 */
#include "formats/format.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "formats/table.h"

namespace xbmcli {

namespace {

std::optional<Format> named(std::string_view name, bool extension) {
    std::string lower(name);
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const WrittenName& entry : writtenNames()) {
        if ((extension || !entry.extensionOnly) && lower == entry.name) return entry.format;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Format> formatNamed(std::string_view name) { return named(name, false); }

std::optional<Format> formatOfPath(const std::string& path) {
    const std::string_view extension = extensionOfPath(path);
    if (extension.empty()) return std::nullopt;
    return named(extension, true);
}

bool namedXbm(const std::string& path) {
    // A name that no entry matches gives an empty optional, which equals no Format, so the answer
    // is then false.
    return named(extensionOfPath(path), false) == Format::xbm;
}

std::string_view extensionOfPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while ".xbm" has
    // "xbm".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

std::string extensionOf(Format format) {
    for (const WrittenName& entry : writtenNames()) {
        // Where a format has several names, the first in table order gives the extension.
        if (entry.format == format) return std::string(".") + entry.name;
    }
    return "";
}

std::string formatNames() {
    std::vector<std::string> names;
    for (const WrittenName& entry : writtenNames()) {
        if (!entry.extensionOnly) names.emplace_back(entry.name);
    }
    return listed(names, " or ");
}

std::string formatsWritten() {
    std::vector<std::string> formats;
    for (const FormatRow& row : formatTable()) {
        if (row.written.empty()) continue;
        std::string extensions;
        for (const WrittenName& entry : row.written) {
            extensions += (extensions.empty() ? "." : ", .") + std::string(entry.name);
        }
        formats.push_back(std::string(row.listed) + " (" + extensions + ")");
    }
    return listed(formats, " and ");
}

}  // namespace xbmcli
