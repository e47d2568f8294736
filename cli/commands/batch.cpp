#include "commands/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/batch_reporter.h"
#include "image/rows.h"
#include "platform/platform.h"

namespace xbmcli {
namespace fs = std::filesystem;
namespace {

fs::path outputFor(const fs::path& outDir, const fs::path& relative, Format to) {
    fs::path name = relative;
    name.replace_extension(extensionOf(to));
    return outDir / name;
}

uint64_t sizeOf(const fs::path& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

std::vector<BatchTask> planBatch(const std::vector<std::string>& inputs,
                                 const BatchOptions& options) {
    std::vector<BatchTask> tasks;
    const fs::path outDir = platform::toPath(options.outDir);
    std::error_code error;
    const fs::path outCanonical = fs::weakly_canonical(outDir, error);
    for (const std::string& input : inputs) {
        const fs::path path = platform::toPath(input);
        const fs::file_status status = fs::status(path, error);
        if (!fs::is_directory(status)) {
            tasks.push_back({input,
                             platform::fromPath(outputFor(outDir, path.filename(), options.to)),
                             sizeOf(path),
                             {}});
            continue;
        }
        if (!options.recursive) {
            tasks.push_back({input, {}, 0, "a folder (give -r to convert the files in it)"});
            continue;
        }
        std::vector<fs::path> files;
        std::error_code walkError;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied,
                                            walkError);
        for (; !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
            std::error_code ignored;
            if (it->is_directory(ignored)) {
                // Our own outputs, when the output folder lies inside an input folder.
                if (!outCanonical.empty() &&
                    fs::weakly_canonical(it->path(), ignored) == outCanonical) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            if (it->is_regular_file(ignored)) files.push_back(it->path());
        }
        if (walkError) {
            tasks.push_back({input, {}, 0, "cannot read the folder: " + walkError.message()});
            continue;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const fs::path relative = file.lexically_relative(path);
            tasks.push_back({platform::fromPath(file),
                             platform::fromPath(outputFor(outDir, relative, options.to)),
                             sizeOf(file),
                             {}});
        }
    }
    std::map<std::string, size_t> owners;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].refusal.empty()) continue;
        const std::string key =
            platform::fromPath(platform::toPath(tasks[i].out).lexically_normal());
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
    if (!fs::is_directory(outDir)) {
        throw ConvertError("cannot make the output folder " + options.outDir + ": " +
                           (error ? error.message() : "not a folder"));
    }
    BatchReporter reporter(tasks, report, options.progress);
    ConvertOptions convert = options.convert;
    convert.skipUnknown = true;

    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            const BatchTask& task = tasks[i];
            Outcome outcome;
            if (!task.refusal.empty()) {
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
            while (!tickWake.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop; })) {
                reporter.tick();
            }
        });
    }

    const unsigned wanted = options.jobs == 0 ? platform::processorCount() : options.jobs;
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
    work();
    for (std::thread& worker : workers) worker.join();

    if (ticker.joinable()) {
        {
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
