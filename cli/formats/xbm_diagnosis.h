// Where and why the filter module refused an XBM file. The module answers with a code only;
// the diagnosis runs the module's own probe and load again (the codec library, xbm/observed.h)
// on the file, told of every line, define and value they take and of the place where they
// refuse, and says it in words: the refusal's offset as a line and a column, and what the
// parse had seen there. It is asked only after a refusal, and says nothing when what it finds
// is not the refusal the module made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xbmfilter/filterhost.h"

namespace xbmcli {

// What the module did when it refused: a probe reads the header only, a load the values too.
enum class XbmStep { probe, load };

struct XbmBreak {
    int32_t code = FLT_SUCCESS;  // FLT_ERR_FORMAT or FLT_ERR_TEXT; FLT_SUCCESS: nothing breaks
    bool inValues = false;       // after a header that holds
    uint64_t line = 0;           // counted from 1; 0 when the words name no place
    uint64_t column = 0;         // in bytes, from 1; 0 when they name a whole line
    std::string words;           // "byte 0xE9 outside printable ASCII"

    // "line 7, column 14: byte 0xE9 outside printable ASCII"; empty when nothing breaks.
    [[nodiscard]] std::string text() const;
};

// The largest read the diagnosis makes of the text, to tell lines and columns.
inline constexpr size_t kXbmDiagnosisRead = size_t{1} << 16;

// The first place where the module refuses the file behind a kernel handle (opened for
// reading; read from its start, left anywhere), as the step reads it; the text around it is
// read in pieces of at most `most` bytes. A failing read gives no break. Throws std::bad_alloc
// only.
[[nodiscard]] XbmBreak findXbmBreak(int32_t handle, XbmStep step, size_t most = kXbmDiagnosisRead);

// The status of a refused XBM file, its message led by the place and the reason when the file
// shows the refusal the module gave: "line 3: the array is named u_bits, but the defines name
// t (FLT_ERR_TEXT: the text ended early, ...)". Any other status comes back as it went in.
// The handle is one the caller opened for the module's probe: the file is not opened again.
[[nodiscard]] xbmhost::Status explainXbmRefusal(int32_t handle, xbmhost::Status status,
                                                XbmStep step) noexcept;
// The same for a file by name, opened through the kernel only when there is a refusal to
// explain.
[[nodiscard]] xbmhost::Status explainXbmRefusal(const std::string& path, xbmhost::Status status,
                                                XbmStep step) noexcept;

// The module's probe of a file by name, and the words of its refusal, through one open of the
// file. A file the kernel cannot open is probed by name, for the host's words on why.
[[nodiscard]] xbmhost::Status probeExplained(const xbmhost::Module& module, const std::string& path,
                                             xbmhost::ImageInfo& info);

}  // namespace xbmcli
