/*
 * Collects the outcomes that converting threads hand in, counts them, and writes messages and a
 * progress line to the report stream. finished() counts an outcome at once but prints it only when
 * its turn in input order comes, keeping early ones in waiting_. finished(), tick() and end() take
 * the mutex; print(), draw() and clearLine() take none and rely on their caller holding it. The
 * tasks are kept by reference, so the caller's vector must outlive the reporter.
 */
#include "commands/batch_reporter.h"

#include <iterator>
#include <utility>

#include "platform/platform.h"
#include "xbmbase/utf.h"

namespace xbmcli {
namespace {

// The time is rounded to the nearest second: 59.6 gives "1:00" and 3725 gives "1:02:05". A
// negative time means unknown, and 359999 is 99:59:59, the longest shown.
std::string clock(double seconds) {
    if (seconds < 0 || seconds > 359999) return "--:--";
    const auto total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    }
    return text;
}

}  // namespace

BatchReporter::BatchReporter(const std::vector<BatchTask>& tasks, std::FILE* report, bool progress,
                             bool verbose)
    : tasks_(tasks),
      report_(report),
      progress_(progress),
      verbose_(verbose),
      start_(std::chrono::steady_clock::now()) {
    // finished() adds these same sizes to doneBytes_, so they must be set before construction, and
    // each task reported once, for the two sums to meet.
    for (const BatchTask& task : tasks) totalBytes_ += task.bytes;
}

void BatchReporter::finished(size_t index, Outcome outcome) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.result == Result::converted)
        ++summary_.converted;
    else if (outcome.result == Result::failed)
        ++summary_.failed;
    else
        ++summary_.skipped;
    ++done_;
    doneBytes_ += tasks_[index].bytes;
    if (index != printed_) {
        waiting_.emplace(index, std::move(outcome));
    } else {
        print(printed_++, outcome);
        // printed_ is the next index due. If 2, 1 and 0 finish in that order, 2 and 1 wait, then 0
        // releases both; the map's key order lets the loop stop at the first gap.
        for (auto next = waiting_.begin(); next != waiting_.end() && next->first == printed_;
             next = waiting_.erase(next)) {
            print(printed_++, next->second);
        }
    }
    if (progress_) draw();
}

void BatchReporter::print(size_t index, const Outcome& o) {
    if (o.result == Result::converted && !o.reason.empty()) {
        clearLine();
        platform::print(report_, "xbm: %s: warning: %s\n",
                        xbmbase::printable(tasks_[index].in).c_str(),
                        xbmbase::printable(o.reason).c_str());
    } else if (o.result == Result::failed || (o.result == Result::skipped && verbose_)) {
        clearLine();
        platform::print(report_, "xbm: %s: %s%s\n", xbmbase::printable(tasks_[index].in).c_str(),
                        o.result == Result::skipped ? "skipped: " : "",
                        xbmbase::printable(o.reason).c_str());
    }
}

void BatchReporter::tick() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (progress_) draw();
}

void BatchReporter::end() {
    const std::lock_guard<std::mutex> lock(mutex_);
    clearLine();
    std::fflush(report_);
}

// Takes no lock, so read it once no thread can still be in finished().
BatchSummary BatchReporter::summary() const { return summary_; }

void BatchReporter::clearLine() {
    // Returns to the line's start and erases it; with nothing drawn, no escape sequence reaches
    // the stream.
    if (drawn_) std::fputs("\r\x1b[K", report_);
    drawn_ = false;
}

void BatchReporter::draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(doneBytes_) / elapsed : 0;
    // Uses the average rate since the start: 30 of 120 MiB in 10 s leaves 90 / 3 = 30 s. Before
    // any bytes are done, -1 makes clock() show dashes.
    const double left = rate > 0 ? static_cast<double>(totalBytes_ - doneBytes_) / rate : -1;
    std::fprintf(report_, "\r\x1b[K%zu/%zu files, %s of %s, %s/s, %s left", done_, tasks_.size(),
                 sizeInWords(doneBytes_).c_str(), sizeInWords(totalBytes_).c_str(),
                 sizeInWords(static_cast<uint64_t>(rate)).c_str(), clock(left).c_str());
    std::fflush(report_);
    drawn_ = true;
}

std::string sizeInWords(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB; 1536 bytes become "1.5 KiB".
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace xbmcli
