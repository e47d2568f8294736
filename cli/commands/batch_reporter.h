// What a batch conversion tells the person watching: every file that failed (and, when verbose,
// every one skipped), in input order whatever order they finish in, and a progress line redrawn
// beneath them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/batch.h"

namespace xbmcli {

// Shared by the threads that convert.
class BatchReporter {
public:
    BatchReporter(const std::vector<BatchTask>& tasks, std::FILE* report, bool progress,
                  bool verbose);

    void finished(size_t index, Outcome outcome);
    void tick();  // redraws the progress line, for the time to move on
    void end();   // clears the progress line

    [[nodiscard]] BatchSummary summary() const;

private:
    void clearLine();
    void draw();
    void print(size_t index, const Outcome& outcome);

    const std::vector<BatchTask>& tasks_;
    std::FILE* report_;
    bool progress_;
    bool verbose_;
    std::mutex mutex_;
    // The outcomes that finished before one ahead of them in input order, until it does: a
    // batch holds no outcome for each of its files.
    std::map<size_t, Outcome> waiting_;
    BatchSummary summary_;
    size_t printed_ = 0;
    size_t done_ = 0;
    uint64_t doneBytes_ = 0;
    uint64_t totalBytes_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

// "1.5 MiB".
[[nodiscard]] std::string sizeInWords(uint64_t bytes);

}  // namespace xbmcli
