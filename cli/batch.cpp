/*
 * Converts many files to one format on several threads and reports the results in input order.
 * planBatch turns files and folders into a flat task list, where work that will not be done stays
 * as a task with a refusal. runBatch lets the workers draw task numbers from a shared counter and
 * pass each outcome to one Reporter, whose mutex guards the counts and the printing. A further
 * thread redraws the progress line, and the summary is taken once all threads have been joined.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform.h"

namespace xbmcli {
namespace fs = std::filesystem;
namespace {

const char* extensionFor(Format format) {
    switch (format) {
        case Format::xbm: return ".xbm";
        case Format::png: return ".png";
        case Format::pbm: return ".pbm";
        case Format::pgm: return ".pgm";
        case Format::ppm: return ".ppm";
    }
    return "";
}

// Keeps the subfolders of relative: "x/a.xbm" to PNG under "out" gives "out/x/a.png".
fs::path outputFor(const fs::path& outDir, const fs::path& relative, Format to) {
    fs::path name = relative;
    name.replace_extension(extensionFor(to));
    return outDir / name;
}

// Serves only the progress figures, so a size that cannot be read counts as 0 and does not stop
// the plan.
uint64_t sizeOf(const fs::path& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

std::string clock(double seconds) {
    // Negative means unknown, and 359999 is 99:59:59. Otherwise 75 gives 1:15 and 3725 gives
    // 1:02:05.
    if (seconds < 0 || seconds > 359999) return "--:--";
    const auto total = static_cast<unsigned long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
    }
    return text;
}

// Results reach the report in input order; the progress line is redrawn beneath them.
class Reporter {
public:
    // Keeps a reference to the tasks, which must outlive it and not change while workers report.
    Reporter(const std::vector<BatchTask>& tasks, std::FILE* report, bool progress)
        : tasks_(tasks), report_(report), progress_(progress), outcomes_(tasks.size()),
          finished_(tasks.size(), false), start_(std::chrono::steady_clock::now()) {
        for (const BatchTask& task : tasks) totalBytes_ += task.bytes;
    }

    // Called from any worker, in any order. printed_ moves only over an unbroken run of finished
    // tasks: if task 2 ends first its message waits, and when 0 and then 1 arrive, the messages of
    // 1 and 2 come out together.
    void finished(size_t index, Outcome outcome) {
        const std::lock_guard<std::mutex> lock(mutex_);
        outcomes_[index] = std::move(outcome);
        finished_[index] = true;
        ++done_;
        doneBytes_ += tasks_[index].bytes;
        while (printed_ < tasks_.size() && finished_[printed_]) {
            const Outcome& o = outcomes_[printed_];
            if (o.result != Result::converted) {
                clearLine();
                platform::print(report_, "xbm: %s: %s%s\n", tasks_[printed_].in.c_str(),
                                o.result == Result::skipped ? "skipped: " : "", o.reason.c_str());
            }
            ++printed_;
        }
        if (progress_) draw();
    }

    // Keeps the rate and the time left moving while no file finishes.
    void tick() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (progress_) draw();
    }

    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        clearLine();
        std::fflush(report_);
    }

    // Takes no lock, so it must wait until the workers are joined.
    [[nodiscard]] BatchSummary summary() const {
        BatchSummary summary;
        for (const Outcome& o : outcomes_) {
            if (o.result == Result::converted) ++summary.converted;
            else if (o.result == Result::failed) ++summary.failed;
            else ++summary.skipped;
        }
        return summary;
    }

private:
    void clearLine() {
        // Returns to the first column and erases to the end of the line. This happens only after a
        // draw, so a report without progress gets no escape codes.
        if (drawn_) std::fputs("\r\x1b[K", report_);
        drawn_ = false;
    }

    // The caller must hold mutex_. With 300 of 1200 bytes done in 10 s the rate is 30 and the time
    // left 30 s; with no rate yet, -1 makes clock print dashes.
    void draw() {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double rate = elapsed > 0 ? static_cast<double>(doneBytes_) / elapsed : 0;
        const double left = rate > 0 ? static_cast<double>(totalBytes_ - doneBytes_) / rate : -1;
        std::fprintf(report_, "\r\x1b[K%zu/%zu files, %s of %s, %s/s, %s left", done_, tasks_.size(),
                     sizeInWords(doneBytes_).c_str(), sizeInWords(totalBytes_).c_str(),
                     sizeInWords(static_cast<uint64_t>(rate)).c_str(), clock(left).c_str());
        std::fflush(report_);
        drawn_ = true;
    }

    const std::vector<BatchTask>& tasks_;
    std::FILE* report_;
    bool progress_;
    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> finished_;
    size_t printed_ = 0;
    size_t done_ = 0;
    uint64_t doneBytes_ = 0;
    uint64_t totalBytes_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

// 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB". TiB is the last unit, so larger values just
// grow in number.
std::string sizeInWords(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::vector<BatchTask> planBatch(const std::vector<std::string>& inputs, const BatchOptions& options) {
    std::vector<BatchTask> tasks;
    const fs::path outDir = platform::toPath(options.outDir);
    std::error_code error;
    // The weak form also accepts an output folder that does not exist yet. If it fails the path is
    // empty and the test in the walk is left out.
    const fs::path outCanonical = fs::weakly_canonical(outDir, error);
    for (const std::string& input : inputs) {
        const fs::path path = platform::toPath(input);
        const fs::file_status status = fs::status(path, error);
        // A missing path lands here too and becomes a normal task of size 0, so its failure is
        // reported in its place among the others.
        if (!fs::is_directory(status)) {
            tasks.push_back({input, platform::fromPath(outputFor(outDir, path.filename(), options.to)), sizeOf(path), {}});
            continue;
        }
        if (!options.recursive) {
            tasks.push_back({input, {}, 0, "a folder (give -r to convert the files in it)"});
            continue;
        }
        std::vector<fs::path> files;
        std::error_code walkError;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, walkError);
        for (; !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
            std::error_code ignored;
            if (it->is_directory(ignored)) {
                // Our own outputs, when the output folder lies inside an input folder.
                if (!outCanonical.empty() && fs::weakly_canonical(it->path(), ignored) == outCanonical) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            if (it->is_regular_file(ignored)) files.push_back(it->path());
        }
        if (walkError) {
            // An error in the walk refuses the whole folder, including files already found.
            tasks.push_back({input, {}, 0, "cannot read the folder: " + walkError.message()});
            continue;
        }
        // Directory order is unspecified; sorting makes the report, and which of two clashing
        // files wins, repeatable.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const fs::path relative = file.lexically_relative(path);
            tasks.push_back({platform::fromPath(file), platform::fromPath(outputFor(outDir, relative, options.to)),
                             sizeOf(file), {}});
        }
    }
    // The first task to claim an output keeps it: with a.xbm and a.pbm both going to out/a.png,
    // the second is refused. Otherwise two workers could write the same file at once. Paths are
    // normalised first, so "out/./a.png" counts as the same.
    std::map<std::string, size_t> owners;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].refusal.empty()) continue;
        const std::string key = platform::fromPath(platform::toPath(tasks[i].out).lexically_normal());
        const auto [owner, fresh] = owners.emplace(key, i);
        if (!fresh) tasks[i].refusal = "would write the same file as " + tasks[owner->second].in;
    }
    return tasks;
}

BatchSummary runBatch(const xbmhost::Module& module, const std::vector<BatchTask>& tasks,
                      const BatchOptions& options, std::FILE* report) {
    std::error_code error;
    const fs::path outDir = platform::toPath(options.outDir);
    fs::create_directories(outDir, error);
    // Tested on its own because the folder may have existed before, or a plain file may hold the
    // name.
    if (!fs::is_directory(outDir)) {
        throw ConvertError("cannot make the output folder " + options.outDir + ": " +
                           (error ? error.message() : "not a folder"));
    }
    Reporter reporter(tasks, report, options.progress);
    ConvertOptions convert = options.convert;
    convert.skipUnknown = true;

    std::atomic<size_t> next{0};
    const auto work = [&] {
        // The atomic increment gives each index to exactly one worker, whatever their speed.
        for (size_t i = next++; i < tasks.size(); i = next++) {
            const BatchTask& task = tasks[i];
            Outcome outcome;
            if (!task.refusal.empty()) {
                // Refused tasks are reported as well; a gap would hold back the messages of all
                // later tasks.
                outcome = Outcome{Result::failed, task.refusal};
            } else {
                std::error_code ignored;
                fs::create_directories(platform::toPath(task.out).parent_path(), ignored);
                outcome = convertFile(module, task.in, task.out, options.to, convert);
            }
            reporter.finished(i, std::move(outcome));
        }
    };

    std::mutex tickMutex;
    std::condition_variable tickWake;
    bool stop = false;
    std::thread ticker;
    if (options.progress) {
        ticker = std::thread([&] {
            std::unique_lock<std::mutex> lock(tickMutex);
            // Returns false after 200 ms, which means another redraw, and true once stop is set,
            // which ends the thread without waiting out the interval.
            while (!tickWake.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop; })) {
                reporter.tick();
            }
        });
    }

    const unsigned wanted = options.jobs == 0 ? platform::processorCount() : options.jobs;
    // At least 1 and no more than there are tasks: 8 wanted for 3 tasks gives 3, which is 2 new
    // threads and the calling one.
    const size_t count = std::max<size_t>(1, std::min<size_t>(wanted, tasks.size()));
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (size_t t = 1; t < count; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads share the work
        }
    }
    // The calling thread works too, so the batch completes even if no other thread could be
    // started.
    work();
    for (std::thread& worker : workers) worker.join();

    if (ticker.joinable()) {
        {
            // Set under the lock, so that the ticker cannot miss it between testing stop and going
            // to sleep. The join comes before end(), or a late tick could draw the line again
            // after it was cleared.
            const std::lock_guard<std::mutex> lock(tickMutex);
            stop = true;
        }
        tickWake.notify_all();
        ticker.join();
    }
    reporter.end();
    return reporter.summary();
}

}  // namespace xbmcli
