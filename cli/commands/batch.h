// Many files converted at once, one file per task on a pool of threads, with a progress line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "commands/convert.h"

namespace xbmcli {

struct BatchOptions {
    Format to = Format::xbm;
    std::string outDir;
    bool recursive = false;
    unsigned jobs = 0;      // 0: one per processor
    bool progress = false;  // draw the progress line on the report stream
    bool verbose = false;   // report skipped files too, not only failed ones
    ConvertOptions convert;
};

struct BatchSummary {
    size_t converted = 0;
    size_t failed = 0;
    size_t skipped = 0;
};

// One planned conversion: where the file goes, or why it cannot.
struct BatchTask {
    std::string in;
    std::string out;
    uint64_t bytes = 0;    // the input's size, which runBatch finds for the progress line
    std::string refusal;   // set when the task fails before converting
    bool skipped = false;  // the refusal is why it is skipped: a FIFO or a device in a walk
};

// Expands folders (with recursive) and names each output: DIR/NAME.EXT, a folder's files
// keeping their relative paths. A folder below that cannot be read, or an entry that cannot
// be looked at, becomes a task that fails with the reason; a FIFO, a device or a socket met in
// a folder (or a link to one) is skipped, with what it is.
[[nodiscard]] std::vector<BatchTask> planBatch(const std::vector<std::string>& inputs,
                                               const BatchOptions& options);

// Converts every task; failed files (and skipped ones, when verbose) are reported on `report`
// in input order, whatever order they finish in. Every collision is found before any file is
// written: a file of no format xbm reads is skipped and claims no output; of two images that
// would write one file, the later fails; and an output that is one of the batch's inputs
// (skipped ones too) may be written only by that input's own conversion. Throws ConvertError when
// the output folder cannot be made.
[[nodiscard]] BatchSummary runBatch(const xbmhost::Module& module, std::vector<BatchTask> tasks,
                                    const BatchOptions& options, std::FILE* report);

}  // namespace xbmcli
