// libFuzzer entry: the program's diagnosis of refused XBM text beside the module itself. The
// diagnosis must find a break exactly where the module refuses (the same code, in the header for
// a probe, among the values for a load that stops) and none where it accepts; its place must lie
// in the text, a byte it names must be that byte, and the rows it counts must be those the
// module delivered. Read in small pieces, the text must give the same answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xbm_diagnosis.h"
#include "fuzz_cases.h"
#include "xbmfilter/quarnel.h"

namespace {

using xbmcli::XbmBreak;
using xbmcli::XbmStep;

std::string codeOf(int32_t code) { return std::to_string(code); }

// The lines as the diagnosis counts them: ended by LF, or by a CR that no LF follows.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool crAlone = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
        if (text[i] == '\n' || crAlone) {
            size_t end = i;
            if (text[i] == '\n' && end > start && text[end - 1] == '\r') --end;
            lines.push_back(text.substr(start, end - start));
            start = i + 1;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string checkPlace(std::string_view text, const XbmBreak& found) {
    if (found.code == FLT_SUCCESS) {
        if (!found.words.empty() || found.line != 0) return "words without a break";
        return {};
    }
    if (found.words.empty()) return "a break without words";
    if (found.line == 0) {
        return text.empty() ? std::string() : "no place for a break in a text that is not empty";
    }
    const std::vector<std::string_view> lines = linesOf(text);
    if (found.line > lines.size()) {
        return "line " + std::to_string(found.line) + " of a text of " +
               std::to_string(lines.size()) + " lines";
    }
    const std::string_view line = lines[static_cast<size_t>(found.line - 1)];
    // A CR before an LF ends no line of its own, and can be named: one column past the text.
    if (found.column > line.size() + 2) {
        return "column " + std::to_string(found.column) + " of a line of " +
               std::to_string(line.size()) + " bytes";
    }
    unsigned named = 0;
    if (std::sscanf(found.words.c_str(), "byte 0x%2X", &named) == 1) {
        const size_t at = static_cast<size_t>(found.column - 1);
        if (found.column == 0 || at >= line.size()) return "a byte named outside its line";
        const auto c = static_cast<unsigned char>(line[at]);
        if (c != named) return "the byte named is not the byte there";
        if ((c >= 0x20 && c <= 0x7E) || c == '\t') return "a printable byte named as not";
    }
    return {};
}

// The diagnosis of the file, its text read in pieces of at most `most` bytes.
XbmBreak breakIn(const std::u16string& name, XbmStep step,
                 size_t most = xbmcli::kXbmDiagnosisRead) {
    struct Handle {
        int32_t value;
        ~Handle() {
            if (value >= 0) QuarnelClose(value);
        }
    } handle{QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ)};
    if (handle.value < 0) return XbmBreak{FLT_ERR_OPEN, false, 0, 0, "not opened"};
    return xbmcli::findXbmBreak(handle.value, step, most);
}

std::string agree(const std::u16string& name, std::string_view text, XbmStep step,
                  const XbmBreak& found) {
    if (std::string broken = checkPlace(text, found); !broken.empty()) {
        return broken + ": " + found.text();
    }
    // The same text read a few bytes at a time.
    const XbmBreak again = breakIn(name, step, 1 + text.size() % 13);
    if (again.code != found.code || again.inValues != found.inValues || again.line != found.line ||
        again.column != found.column || again.words != found.words) {
        return "read in pieces, the diagnosis says " + again.text() + " instead of " + found.text();
    }
    return {};
}

std::string diagnosisCase(std::string_view bytes) {
    const std::u16string name = xbmfuzz::widen(xbmfuzz::writeScratch("input.xbm", bytes));
    xbmfuzz::ProbeRun probed;
    if (std::string broken = xbmfuzz::probe(name, 0, probed); !broken.empty()) return broken;
    const XbmBreak header = breakIn(name, XbmStep::probe);
    if (std::string broken = agree(name, bytes, XbmStep::probe, header); !broken.empty()) {
        return "probe: " + broken;
    }
    if (probed.rc == FLT_ERR_FORMAT || probed.rc == FLT_ERR_TEXT) {
        if (header.code != probed.rc || header.inValues) {
            return "the probe gives " + codeOf(probed.rc) + ", the diagnosis " +
                   codeOf(header.code) + ": " + header.text();
        }
        return {};
    }
    if (probed.rc != FLT_SUCCESS) return {};
    if (header.code != FLT_SUCCESS) return "a break in a header the probe takes: " + header.text();

    const int32_t width = probed.info.width;
    const int32_t height = probed.info.height;
    if (xbmfuzz::rowBytesOf(width) > (1u << 16)) return {};
    xbmfuzz::LoadRun loaded;
    if (std::string broken = xbmfuzz::load(name, width, height, loaded); !broken.empty()) {
        return broken;
    }
    const XbmBreak values = breakIn(name, XbmStep::load);
    if (std::string broken = agree(name, bytes, XbmStep::load, values); !broken.empty()) {
        return "load: " + broken;
    }
    if (loaded.rc == FLT_SUCCESS) {
        if (values.code != FLT_SUCCESS) return "a break in a file that loads: " + values.text();
        return {};
    }
    if (loaded.rc != FLT_ERR_TEXT) return {};
    if (values.code != FLT_ERR_TEXT || !values.inValues) {
        return "the load gives -37 after " + std::to_string(loaded.rows) + " rows, the diagnosis " +
               codeOf(values.code) + ": " + values.text();
    }
    unsigned rows = 0;
    if (std::sscanf(values.words.c_str(), "the values end after %u of", &rows) == 1 &&
        rows != static_cast<unsigned>(loaded.rows)) {
        return "the load delivered " + std::to_string(loaded.rows) + " rows: " + values.text();
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xbmfuzz::enforce(diagnosisCase({reinterpret_cast<const char*>(data), size}));
    return 0;
}
