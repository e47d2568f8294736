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
    uint64_t bytes = 0;
    std::string refusal;  // set when the task fails before converting
};

// Expands folders (with recursive) and names each output: DIR/NAME.EXT, a folder's files
// keeping their relative paths. Two inputs that would write the same output make the later
// one fail.
[[nodiscard]] std::vector<BatchTask> planBatch(const std::vector<std::string>& inputs,
                                               const BatchOptions& options);

// Converts every task; failed and skipped files are reported on `report` in input order,
// whatever order they finish in. Throws ConvertError when the output folder cannot be made.
[[nodiscard]] BatchSummary runBatch(const xbmhost::Module& module,
                                    const std::vector<BatchTask>& tasks,
                                    const BatchOptions& options, std::FILE* report);

}  // namespace xbmcli
