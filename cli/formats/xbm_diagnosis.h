// Where and why the filter module refused an XBM file. The module answers with a code only;
// this reader walks the text again by the module's own rules (lines of at most 255 bytes cut
// after their last comma, printable ASCII, the first define's prefix naming the array, the
// element type before the array's name, sizes above 0, values up to the last row) and names
// the first place where they break. It is asked only after a refusal, and says nothing when
// what it finds is not the refusal the module made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// Hands over the next bytes of a text, at most `most`; 0 at its end.
using TextSource = std::function<size_t(char* into, size_t most)>;

// The first place where the text breaks the module's rules, read as the step reads it. Holds
// a window of the text at a time, never the whole of it. Throws std::bad_alloc only.
[[nodiscard]] XbmBreak findXbmBreak(const TextSource& source, XbmStep step);
[[nodiscard]] XbmBreak findXbmBreak(std::string_view text, XbmStep step);

// The status of a refused XBM file, its message led by the place and the reason when the file
// shows the refusal the module gave: "line 3: the array is named u_bits, but the defines name
// t (FLT_ERR_TEXT: the text ended early, ...)". Any other status comes back as it went in.
[[nodiscard]] xbmhost::Status explainXbmRefusal(const std::string& path, xbmhost::Status status,
                                                XbmStep step) noexcept;

}  // namespace xbmcli
