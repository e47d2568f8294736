// xbm convert: one file from any format xbm reads to any it writes, or many at once with
// --out-dir. Rows stream from reader to writer; the output appears only when the conversion
// succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_line/options.h"
#include "formats/damage.h"
#include "formats/format.h"
#include "formats/xbm_layouts.h"
#include "platform/scratch.h"
#include "prepare/hot_spot.h"
#include "prepare/options.h"
#include "prepare/threshold.h"
#include "rows/memory.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

struct ConvertOptions {
    Threshold threshold;
    // A picture turned upright as its Orientation tag asks (off: --no-auto-orient); prepare's
    // own says the same where it is set.
    bool autoOrient = true;
    // Set when any preparation option was given: every format is then read as pixels and
    // prepared, the threshold (or dither) applied there. Unset, rows come as they always have.
    std::optional<image::Options> prepare;
    int32_t scale = 1;   // each pixel becomes scale x scale pixels
    bool plain = false;  // PNM as text (P1, P2, P3)
    // A file of no format xbm reads (and not named .xbm) is skipped rather than failed.
    bool skipUnknown = false;
    // Shared by every file converted at once; null for MemoryBudget::standard().
    MemoryBudget* budget = nullptr;
    // The scratch folders of XBM output, lent again and again while many files are converted;
    // null for a folder of each file's own.
    platform::ScratchFolderPool* scratchFolders = nullptr;
    bool force = false;  // replace write-protected files too
    std::string name;    // the identifiers of XBM output (a C identifier), when not OUT's name
    XbmLayout layout = XbmLayout::module;       // of XBM output
    std::string attribute = kDefaultAttribute;  // of the firmware layout's array
    // --hotspot: the hot spot of XBM output in the x11 and firmware layouts, in its own
    // pixels; unset, an XBM input's own is kept, moved as its pixel is.
    std::optional<image::HotSpot> hotSpot;
    // --allow-truncated: a file damaged where its reader could go on is converted as its
    // decoder makes of it, with a warning, instead of failing.
    Damage::Policy damaged = Damage::Policy::refuse;
};

enum class Result { converted, failed, skipped };

struct Outcome {
    Result result = Result::converted;
    // Why a file failed or was skipped; for a converted one, what it lost (a warning), or
    // nothing.
    std::string reason;
};

// Converts `in` to `out` in the given format; "-" is standard input or output. `probed`: what
// an earlier Input found `in` to be when it is an XBM file (Input::xbmProbe), so that it is
// not probed again. `outAbsent`: the caller found no `out`, which is then not looked up again
// (StagedOutput::Options::absent). Never throws.
[[nodiscard]] Outcome convertFile(const xbmhost::Module& module, const std::string& in,
                                  const std::string& out, Format to, const ConvertOptions& options,
                                  const xbmhost::ImageInfo* probed = nullptr,
                                  bool outAbsent = false);

// The command, from its parsed command line to the exit status. Throws UsageError.
[[nodiscard]] int convertCommand(const Parsed& parsed);

}  // namespace xbmcli
