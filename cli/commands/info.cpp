#include "commands/info.h"

#include <cstdio>

#include "app.h"
#include "formats/xbm_diagnosis.h"
#include "platform/platform.h"
#include "xbmbase/utf.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {
namespace {

std::string jsonLine(const std::string& file, const xbmhost::Status& status,
                     const xbmhost::ImageInfo& info) {
    std::string line = "{\"name\":" + jsonString(file);
    if (status.ok()) {
        line += ",\"result\":\"ok\",\"width\":" + std::to_string(info.width) +
                ",\"height\":" + std::to_string(info.height) +
                ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
                ",\"memorySize\":" + std::to_string(info.memorySize);
    } else {
        line += ",\"result\":\"error\",\"code\":" + std::to_string(status.code) +
                ",\"codeName\":" + jsonString(xbmhost::resultName(status.code)) +
                ",\"message\":" + jsonString(status.message);
    }
    return line + "}";
}

}  // namespace

int infoCommand(const Parsed& parsed) {
    if (parsed.positional.empty()) throw UsageError("info needs at least one FILE");
    const bool json = parsed.has("json");
    const xbmhost::Module module = xbmhost::Module::openDefault();
    int failed = 0;
    for (const std::string& file : parsed.positional) {
        xbmhost::ImageInfo info;
        const xbmhost::Status status =
            explainXbmRefusal(file, module.probe(file, info), XbmStep::probe);
        if (!status.ok()) ++failed;
        if (json) {
            platform::print(stdout, "%s\n", jsonLine(file, status, info).c_str());
        } else if (status.ok()) {
            platform::print(stdout, "%s: %d x %d, %d bit%s per pixel, %llu bytes\n", file.c_str(),
                            info.width, info.height, info.bitsPerPixel,
                            info.bitsPerPixel == 1 ? "" : "s",
                            static_cast<unsigned long long>(info.memorySize));
        } else {
            platform::print(stdout, "%s: %s\n", file.c_str(), status.message.c_str());
        }
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : xbmbase::utf8Safe(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace xbmcli
