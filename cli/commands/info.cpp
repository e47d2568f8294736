#include "commands/info.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command_line/status.h"
#include "formats/readers.h"
#include "formats/xbm_diagnosis.h"
#include "formats/xbm_hot_spot.h"
#include "platform/platform.h"
#include "xbmbase/utf.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {
namespace {

// What an info command line asks, read from it once.
struct InfoPlan {
    std::vector<std::string> files;
    bool json = false;  // --json: a JSON object a line
};

// Throws UsageError.
InfoPlan infoPlan(const Parsed& parsed) {
    if (parsed.positional.empty()) throw UsageError("info needs at least one FILE");
    return InfoPlan{parsed.positional, parsed.has("json")};
}

std::string jsonLine(const std::string& file, const xbmhost::Status& status,
                     const xbmhost::ImageInfo& info, const std::optional<XbmHotSpot>& spot) {
    std::string line = "{\"name\":" + jsonString(file);
    if (status.ok()) {
        line += ",\"result\":\"ok\",\"width\":" + std::to_string(info.width) +
                ",\"height\":" + std::to_string(info.height) +
                ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
                ",\"memorySize\":" + std::to_string(info.memorySize);
        if (spot) {
            line += ",\"hotSpot\":{\"x\":" + std::to_string(spot->x) +
                    ",\"y\":" + std::to_string(spot->y) + ",\"defines\":\"x_" + spot->spelling +
                    "/y_" + spot->spelling + "\"}";
        }
    } else {
        line += ",\"result\":\"error\",\"code\":" + std::to_string(status.code) +
                ",\"codeName\":" + jsonString(xbmhost::resultName(status.code)) +
                ",\"message\":" + jsonString(status.message);
    }
    return line + "}";
}

// A file of another format than XBM: what its header says, in words or as JSON.
std::string describedLine(const std::string& file, const FileDescription& d, bool json) {
    if (!json) {
        if (!d.image) return file + ": " + d.error;
        return file + ": " + d.image->format + ", " + std::to_string(d.image->width) + " x " +
               std::to_string(d.image->height) + ", " + d.image->colourType + ", " +
               std::to_string(d.image->bitsPerPixel) + " bit" +
               (d.image->bitsPerPixel == 1 ? "" : "s") + " per pixel";
    }
    std::string line = "{\"name\":" + jsonString(file);
    if (!d.image) {
        return line + ",\"result\":\"error\",\"format\":" + jsonString(d.format) +
               ",\"message\":" + jsonString(d.error) + "}";
    }
    return line + ",\"result\":\"ok\",\"format\":" + jsonString(d.image->format) +
           ",\"width\":" + std::to_string(d.image->width) +
           ",\"height\":" + std::to_string(d.image->height) +
           ",\"colourType\":" + jsonString(d.image->colourType) +
           ",\"bitsPerPixel\":" + std::to_string(d.image->bitsPerPixel) + "}";
}

}  // namespace

int infoCommand(const Parsed& parsed) {
    const InfoPlan plan = infoPlan(parsed);
    const bool json = plan.json;
    const xbmhost::Module module = xbmhost::Module::openDefault();
    int failed = 0;
    for (const std::string& file : plan.files) {
        if (const std::optional<FileDescription> described = describeFile(file)) {
            if (!described->image) ++failed;
            platform::print(stdout, "%s\n", describedLine(file, *described, json).c_str());
            continue;
        }
        xbmhost::ImageInfo info;
        const xbmhost::Status status = probeExplained(module, file, info);
        if (!status.ok()) ++failed;
        const std::optional<XbmHotSpot> spot =
            status.ok() ? readXbmHotSpot(file) : std::optional<XbmHotSpot>();
        const std::string shown = xbmbase::printable(file);
        if (json) {
            platform::print(stdout, "%s\n", jsonLine(file, status, info, spot).c_str());
        } else if (status.ok()) {
            const std::string hot = spot ? ", hot spot " + std::to_string(spot->x) + "," +
                                               std::to_string(spot->y) + " (x_" + spot->spelling +
                                               ", y_" + spot->spelling + ")"
                                         : "";
            platform::print(stdout, "%s: %d x %d, %d bit%s per pixel, %llu bytes%s\n",
                            shown.c_str(), info.width, info.height, info.bitsPerPixel,
                            info.bitsPerPixel == 1 ? "" : "s",
                            static_cast<unsigned long long>(info.memorySize), hot.c_str());
        } else {
            platform::print(stdout, "%s: %s\n", shown.c_str(),
                            xbmbase::printable(status.message).c_str());
        }
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = 0;
        const size_t length = xbmbase::utf8SequenceAt(text, i, c);
        char escaped[8];
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\udc%02x",
                          static_cast<unsigned char>(text[i]));
            out += escaped;
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length == 0 ? 1 : length;
    }
    return out + "\"";
}

}  // namespace xbmcli
