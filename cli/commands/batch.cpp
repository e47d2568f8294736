#include "commands/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/batch_reporter.h"
#include "formats/input.h"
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

// What a walk finds: a file to convert, or a folder or entry it could not look into.
struct Found {
    fs::path path;
    std::string refusal;
    bool operator<(const Found& other) const { return path < other.path; }
};

// Every regular file below root, links to files included; links to folders are not followed,
// so that a walk ends. Nothing that cannot be read is passed over in silence.
std::vector<Found> walk(const fs::path& root, const fs::path& outCanonical) {
    std::vector<Found> found;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(folder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code typeError;
            const fs::file_status own = it->symlink_status(typeError);
            if (!typeError && fs::is_directory(own)) {
                std::error_code ignored;
                // Our own outputs, when the output folder lies inside an input folder.
                if (outCanonical.empty() ||
                    fs::weakly_canonical(it->path(), ignored) != outCanonical) {
                    pending.push_back(it->path());
                }
                continue;
            }
            const fs::file_status target = typeError ? own : it->status(typeError);
            // A link to nothing names no file; anything else unseen is a failure with its reason.
            if (typeError && typeError != std::errc::no_such_file_or_directory) {
                found.push_back({it->path(), "cannot look at it: " + typeError.message()});
            } else if (!typeError && fs::is_regular_file(target)) {
                found.push_back({it->path(), {}});
            }
        }
        if (error) found.push_back({folder, "cannot read the folder: " + error.message()});
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Runs work(i) for every i below count on up to `wanted` threads, this one among them. A
// thread that cannot be started leaves its share to the others.
void onThreads(size_t count, unsigned wanted, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    const auto loop = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    const size_t threads = std::max<size_t>(1, std::min<size_t>(wanted, count));
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(loop);
        } catch (const std::system_error&) {
            break;
        }
    }
    loop();
    for (std::thread& worker : workers) worker.join();
}

// What the batch knows of a task before anything is written.
struct Recognised {
    std::optional<Outcome> outcome;  // set when the task ends before converting
    std::optional<platform::FileIdentity> input;
};

Recognised recognise(const xbmhost::Module& module, const BatchTask& task,
                     const ConvertOptions& options) {
    Recognised known;
    if (!task.refusal.empty()) {
        known.outcome = Outcome{Result::failed, task.refusal};
        return known;
    }
    known.input = platform::fileIdentity(task.in);
    std::error_code ignored;
    // A pipe or a device would give its bytes to this look and not to the conversion.
    if (!fs::is_regular_file(platform::toPath(task.in), ignored)) return known;
    try {
        const Input input(module, task.in, options.threshold,
                          options.budget != nullptr ? *options.budget : MemoryBudget::standard());
    } catch (const InputError& e) {
        known.outcome = Outcome{e.notAnImage() ? Result::skipped : Result::failed, e.what()};
    } catch (const std::bad_alloc&) {
        known.outcome = Outcome{Result::failed, "out of memory"};
    } catch (const std::exception& e) {
        known.outcome = Outcome{Result::failed, e.what()};
    }
    return known;
}

// Refuses every task that would write a file another task writes, or one of the inputs that
// is not its own.
void refuseCollisions(const std::vector<BatchTask>& tasks, std::vector<Recognised>& known) {
    std::map<platform::FileIdentity, size_t> inputs;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (known[i].input) inputs.emplace(*known[i].input, i);
    }
    // An existing output is named by the file it is, so that a link or another spelling of it
    // meets its twin; a new one by its path.
    std::vector<std::optional<platform::FileIdentity>> existing(tasks.size());
    std::vector<std::string> paths(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (known[i].outcome) continue;
        existing[i] = platform::fileIdentity(tasks[i].out);
        paths[i] = platform::fromPath(platform::toPath(tasks[i].out).lexically_normal());
    }
    std::map<platform::FileIdentity, size_t> ownersByFile;
    std::map<std::string, size_t> ownersByPath;
    // The task that writes i's output: i, unless another claimed it first.
    const auto claim = [&](size_t i) {
        if (existing[i]) return ownersByFile.emplace(*existing[i], i).first->second;
        return ownersByPath.emplace(paths[i], i).first->second;
    };
    // An input that is its own output is its own first.
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!known[i].outcome && existing[i] && existing[i] == known[i].input) (void)claim(i);
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (known[i].outcome) continue;
        if (existing[i] && existing[i] != known[i].input) {
            if (const auto input = inputs.find(*existing[i]); input != inputs.end()) {
                known[i].outcome =
                    Outcome{Result::failed, "would replace " + tasks[input->second].in +
                                                ", an input of this batch"};
                continue;
            }
        }
        if (const size_t owner = claim(i); owner != i) {
            known[i].outcome =
                Outcome{Result::failed, "would write the same file as " + tasks[owner].in};
        }
    }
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
        for (const Found& found : walk(path, outCanonical)) {
            // The folder as it was given, for one that cannot be read at all.
            const std::string name = found.path == path ? input : platform::fromPath(found.path);
            if (!found.refusal.empty()) {
                tasks.push_back({name, {}, 0, found.refusal});
                continue;
            }
            const fs::path relative = found.path.lexically_relative(path);
            tasks.push_back({name,
                             platform::fromPath(outputFor(outDir, relative, options.to)),
                             sizeOf(found.path),
                             {}});
        }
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
    BatchReporter reporter(tasks, report, options.progress, options.verbose);
    ConvertOptions convert = options.convert;
    convert.skipUnknown = true;

    std::mutex tickMutex;
    std::condition_variable tickWake;
    bool stop = false;
    std::thread ticker;
    if (options.progress) {
        try {
            ticker = std::thread([&] {
                std::unique_lock<std::mutex> lock(tickMutex);
                while (!tickWake.wait_for(lock, std::chrono::milliseconds(200),
                                          [&] { return stop; })) {
                    reporter.tick();
                }
            });
        } catch (const std::system_error&) {
            // The line is then drawn as files finish.
        }
    }

    const unsigned wanted = options.jobs == 0 ? platform::processorCount() : options.jobs;
    std::vector<Recognised> known(tasks.size());
    onThreads(tasks.size(), wanted,
              [&](size_t i) { known[i] = recognise(module, tasks[i], convert); });
    refuseCollisions(tasks, known);
    onThreads(tasks.size(), wanted, [&](size_t i) {
        const BatchTask& task = tasks[i];
        if (known[i].outcome) {
            reporter.finished(i, std::move(*known[i].outcome));
            return;
        }
        std::error_code ignored;
        fs::create_directories(platform::toPath(task.out).parent_path(), ignored);
        reporter.finished(i, convertFile(module, task.in, task.out, options.to, convert));
    });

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
