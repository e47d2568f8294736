#include "commands/info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command_line/status.h"
#include "formats/format.h"
#include "formats/input.h"
#include "formats/readers.h"
#include "formats/sniff.h"
#include "formats/table.h"
#include "formats/xbm_diagnosis.h"
#include "formats/xbm_hot_spot.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/scratch.h"
#include "rows/memory.h"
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

// What info says of one file, whatever its format: one record, which the words and the JSON
// both show, so that every format has the same facts under the same keys.
struct Report {
    std::string name;
    std::optional<Description> image;    // what it holds; unset when it cannot be told
    std::optional<uint64_t> memorySize;  // as the module reports it (XBM)
    std::optional<XbmHotSpot> hotSpot;
    std::string format;           // told by the content, or the name; "" when unknown
    std::string message;          // why it cannot be told
    std::optional<int32_t> code;  // the module's result code, for a file left to it
};

// The first bytes of a file or a stream, enough for its signature and the look of XBM text.
struct Head {
    unsigned char bytes[kXbmLookBytes] = {};
    size_t got = 0;
};

void describeOther(Report& report, Content content, std::FILE* in) {
    report.format = formatRow(content).name;
    try {
        report.image = describeImage(content, in);
        if (report.image) report.format = report.image->format;  // "PBM" where the row is PNM's
    } catch (const std::bad_alloc&) {
        report.message = "not enough memory";
    } catch (const ConvertError& e) {
        report.message = e.what();
    }
}

// Text that is no other format is the module's to probe, at `path` (a stream's copy): its
// refusal is explained line and column only where the text begins as XBM does or is named so;
// otherwise the file is no image at all.
void probeXbm(Report& report, const xbmhost::Module& module, const std::string& path,
              const Head& head) {
    xbmhost::ImageInfo info;
    const xbmhost::Status status = probeExplained(module, path, info);
    const bool looksXbm = namedXbm(report.name) || beginsAsXbm(head.bytes, head.got);
    if (status.ok()) {
        const FormatRow& xbm = formatRow(Content::other);
        report.format = xbm.name;
        report.image = Description{xbm.name, static_cast<uint32_t>(info.width),
                                   static_cast<uint32_t>(info.height), "bilevel",
                                   static_cast<uint32_t>(info.bitsPerPixel)};
        report.memorySize = info.memorySize;
        report.hotSpot = readXbmHotSpot(path);
        return;
    }
    report.code = status.code;
    const bool unknown =
        (status.code == FLT_ERR_FORMAT || status.code == FLT_ERR_TEXT) && !looksXbm;
    if (looksXbm) report.format = formatRow(Content::other).name;
    report.message = unknown ? notAnImageFile() : status.message;
}

// A stream (standard input, a FIFO) is read once: a head that is no format and not even text
// is refused before any copy, as convert refuses it; the rest is copied, no more than the
// default memory budget (info takes no --max-memory), and the copy described.
void inspectStream(Report& report, const xbmhost::Module& module, platform::File stream) {
    Head head;
    while (head.got < sizeof head.bytes) {
        const size_t n =
            std::fread(head.bytes + head.got, 1, sizeof head.bytes - head.got, stream.get());
        if (n == 0) break;
        head.got += n;
    }
    const Content content = contentOf(head.bytes, head.got);
    if (content == Content::other && !mayBeText(head.bytes, std::min(head.got, kSniffBytes))) {
        report.message = notAnImageFile();
        return;
    }
    platform::Scratch copy;
    try {
        spoolStream(copy, stream.get(), head.bytes, head.got, MemoryBudget::defaultLimit(),
                    nullptr);
    } catch (const InputError& e) {
        if (content != Content::other) report.format = formatRow(content).name;
        report.message = e.what();
        return;
    }
    stream = platform::File();
    if (content == Content::other) {
        probeXbm(report, module, copy.path(), head);
        return;
    }
    const platform::File file = platform::openForReading(copy.path());
    if (!file) {
        report.message = "cannot read the copy of it";
        return;
    }
    describeOther(report, content, file.get());
}

Report inspect(const xbmhost::Module& module, const std::string& name) {
    Report report;
    report.name = name;
    if (name == platform::kStandardStream) {
        platform::File stream = platform::standardInput();
        if (!stream) {
            report.message = "cannot open standard input";
            return report;
        }
        inspectStream(report, module, std::move(stream));
        return report;
    }
    const platform::InputEntry entry = platform::inputAt(name);
    if (entry == platform::InputEntry::stream) {
        platform::File stream = platform::openForReading(name);
        if (stream) {
            inspectStream(report, module, std::move(stream));
            return report;
        }
    }
    Head head;
    if (entry == platform::InputEntry::other) {
        const platform::File file = platform::openForReading(name);
        if (file && platform::peek(file.get(), head.bytes, sizeof head.bytes, head.got)) {
            const Content content = contentOf(head.bytes, head.got);
            if (content != Content::other) {
                describeOther(report, content, file.get());
                return report;
            }
        }
    }
    // The module opens the file itself, and says why it cannot.
    probeXbm(report, module, name, head);
    return report;
}

std::string plural(uint32_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string wordsOf(const Report& r) {
    const std::string name = xbmbase::printable(r.name);
    if (!r.image) return name + ": " + xbmbase::printable(r.message);
    const Description& d = *r.image;
    std::string line = name + ": " + xbmbase::printable(d.format) + ", " + std::to_string(d.width) +
                       " x " + std::to_string(d.height) + ", " + xbmbase::printable(d.colourType) +
                       ", " + plural(d.bitsPerPixel, "bit") + " per pixel";
    if (r.memorySize) line += ", " + std::to_string(*r.memorySize) + " bytes";
    if (d.frames) line += ", " + plural(*d.frames, "frame");
    if (d.pages) line += ", " + plural(*d.pages, "page");
    if (r.hotSpot) {
        line += ", hot spot " + std::to_string(r.hotSpot->x) + "," + std::to_string(r.hotSpot->y) +
                " (x_" + xbmbase::printable(r.hotSpot->spelling) + ", y_" +
                xbmbase::printable(r.hotSpot->spelling) + ")";
    }
    return line;
}

std::string jsonOf(const Report& r) {
    std::string line = "{\"name\":" + jsonString(r.name);
    line += r.image ? ",\"result\":\"ok\"" : ",\"result\":\"error\"";
    if (!r.format.empty()) line += ",\"format\":" + jsonString(r.format);
    if (!r.image) {
        if (r.code) {
            line += ",\"code\":" + std::to_string(*r.code) +
                    ",\"codeName\":" + jsonString(xbmhost::resultName(*r.code));
        }
        return line + ",\"message\":" + jsonString(r.message) + "}";
    }
    const Description& d = *r.image;
    line += ",\"width\":" + std::to_string(d.width) + ",\"height\":" + std::to_string(d.height) +
            ",\"colourType\":" + jsonString(d.colourType) +
            ",\"bitsPerPixel\":" + std::to_string(d.bitsPerPixel);
    if (r.memorySize) line += ",\"memorySize\":" + std::to_string(*r.memorySize);
    if (d.frames) line += ",\"frames\":" + std::to_string(*d.frames);
    if (d.pages) line += ",\"pages\":" + std::to_string(*d.pages);
    if (r.hotSpot) {
        const std::string spelling = r.hotSpot->spelling;
        line += ",\"hotSpot\":{\"x\":" + std::to_string(r.hotSpot->x) +
                ",\"y\":" + std::to_string(r.hotSpot->y) +
                ",\"defines\":" + jsonString("x_" + spelling + "/y_" + spelling) + "}";
    }
    return line + "}";
}

}  // namespace

int infoCommand(const Parsed& parsed) {
    const InfoPlan plan = infoPlan(parsed);
    const xbmhost::Module module = xbmhost::Module::openDefault();
    int failed = 0;
    for (const std::string& file : plan.files) {
        const Report report = inspect(module, file);
        if (!report.image) ++failed;
        const std::string line = plan.json ? jsonOf(report) : wordsOf(report);
        platform::print(stdout, "%s\n", line.c_str());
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
            // The cast matters where char is signed: byte 0xFF would otherwise widen to ffffffff
            // and overrun the two digits.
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
        // An invalid byte has length 0 but still moves the index by one, or the loop would never
        // end; decoding starts afresh at the byte after it.
        i += length == 0 ? 1 : length;
    }
    return out + "\"";
}

}  // namespace xbmcli
