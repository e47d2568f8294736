#include "formats/format.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "formats/table.h"

namespace xbmcli {

std::optional<Format> formatNamed(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const WrittenName& entry : writtenNames()) {
        if (lower == entry.name) return entry.format;
    }
    return std::nullopt;
}

std::optional<Format> formatOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    return formatNamed(std::string_view(path).substr(dot + 1));
}

std::string extensionOf(Format format) {
    for (const WrittenName& entry : writtenNames()) {
        if (entry.format == format) return std::string(".") + entry.name;
    }
    return "";
}

std::string formatNames() {
    std::vector<std::string> names;
    for (const WrittenName& entry : writtenNames()) names.emplace_back(entry.name);
    return listed(names, " or ");
}

}  // namespace xbmcli
