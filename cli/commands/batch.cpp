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
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "commands/batch_reporter.h"
#include "formats/input.h"
#include "platform/platform.h"
#include "rows/rows.h"

namespace xbmcli {
namespace fs = std::filesystem;
namespace {

fs::path outputFor(const fs::path& outDir, const fs::path& relative, Format to) {
    fs::path name = relative;
    name.replace_extension(extensionOf(to));
    return outDir / name;
}

// What a walk finds: a file to convert, a folder or entry it could not look into, or an entry
// that is no file to convert, skipped.
struct Found {
    fs::path path;
    std::string refusal;
    bool skipped = false;  // the refusal is why it is skipped
    bool operator<(const Found& other) const { return path < other.path; }
};

// What an entry that is neither a file nor a folder is, in words.
std::string kindOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::character:
            return "a character device";
        case fs::file_type::block:
            return "a block device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "of no type xbm knows";
    }
}

// Every regular file below root, links to files included; links to folders are not followed,
// so that a walk ends. Nothing that cannot be read is passed over in silence, and a FIFO, a
// device or a socket, which a walk does not read, is skipped with what it is.
std::vector<Found> walk(const fs::path& root, const fs::path& outCanonical) {
    std::vector<Found> found;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(folder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            // The types the folder's listing gives, where it gives them: only a link, or an
            // entry of no type given, is looked at.
            std::error_code typeError;
            const bool link = it->is_symlink(typeError);
            if (!typeError && !link && it->is_directory(typeError)) {
                std::error_code ignored;
                // Our own outputs, when the output folder lies inside an input folder.
                if (outCanonical.empty() ||
                    fs::weakly_canonical(it->path(), ignored) != outCanonical) {
                    pending.push_back(it->path());
                }
                continue;
            }
            // A file the listing says is plain needs no look of its own here: its size comes
            // with the look the batch takes at every input on its threads.
            if (!typeError && !link && it->is_regular_file(typeError)) {
                found.push_back({it->path(), {}});
                continue;
            }
            // One look at what it is, a link followed.
            fs::file_status status;
            if (!typeError) status = fs::status(it->path(), typeError);
            // A link to nothing names no file; anything else unseen is a failure with its reason.
            if (typeError) {
                if (typeError != std::errc::no_such_file_or_directory) {
                    found.push_back({it->path(), "cannot look at it: " + typeError.message()});
                }
            } else if (fs::is_regular_file(status)) {
                found.push_back({it->path(), {}});
            } else if (!fs::is_directory(status)) {
                found.push_back(
                    {it->path(),
                     (link ? "a link to " : "") + kindOf(status.type()) + ", not a regular file",
                     true});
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

// What a look at a task's input and output tells, before anything is written.
struct Looked {
    bool inputLooked = false;
    std::optional<platform::FileIdentity> input;
    bool regular = false;
    std::optional<platform::FileIdentity> existing;  // the output, where there is one
};

void lookAtInput(BatchTask& task, Looked& looked) {
    platform::FileLook what;
    looked.input = platform::fileIdentity(task.in, &what);
    looked.regular = what.regular;
    looked.inputLooked = true;
    task.bytes = what.size;
}

// A name as a file system that ignores case may compare it; none for a name that such a file
// system may fold in ways of its own (letters beyond ASCII, short-name marks).
std::optional<std::string> folded(const std::string& name) {
    std::string fold = name;
    for (char& c : fold) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '~') return std::nullopt;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return fold;
}

// Below this many outputs in one folder, each name is looked up; from it on, the folder is
// listed once, which costs less than that many lookups of names that mostly are not there.
constexpr size_t kListFolderFrom = 32;

// Which outputs may be there already. Looking up a name that is not there is no cheaper than
// one that is, and threads looking up names in one folder wait on each other.
std::vector<char> outputsThatMayExist(const std::vector<BatchTask>& tasks) {
    std::vector<char> may(tasks.size(), 0);
    std::map<std::string, std::vector<size_t>> byFolder;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].refusal.empty()) {
            may[i] = 1;
            byFolder[platform::fromPath(platform::toPath(tasks[i].out).parent_path())].push_back(i);
        }
    }
    for (const auto& [folder, members] : byFolder) {
        if (members.size() < kListFolderFrom) continue;
        std::unordered_set<std::string> names;
        std::error_code error;
        fs::directory_iterator it(platform::toPath(folder.empty() ? "." : folder), error);
        if (error == std::errc::no_such_file_or_directory) {
            for (const size_t i : members) may[i] = 0;
            continue;
        }
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            if (auto fold = folded(platform::fromPath(it->path().filename()))) {
                names.insert(std::move(*fold));
            }
        }
        if (error) continue;  // not listed whole: every name is looked up
        for (const size_t i : members) {
            const auto fold = folded(platform::fromPath(platform::toPath(tasks[i].out).filename()));
            may[i] = !fold || names.count(*fold) != 0;
        }
    }
    return may;
}

// What the batch knows of a task before anything is written.
struct Recognised {
    std::optional<Outcome> outcome;           // set when the task ends before converting
    std::optional<xbmhost::ImageInfo> probe;  // an XBM file's, for its conversion
};

// Reads the input far enough to know whether it is an image at all.
Recognised recognise(const xbmhost::Module& module, BatchTask& task, Looked& looked,
                     const ConvertOptions& options) {
    Recognised known;
    if (!looked.inputLooked) lookAtInput(task, looked);
    // A pipe or a device would give its bytes to this look and not to the conversion.
    if (!looked.regular) return known;
    try {
        // Only what the file is: nothing of it is turned.
        const Input input(module, task.in, options.threshold,
                          options.budget != nullptr ? *options.budget : MemoryBudget::standard(),
                          nullptr, options.damaged, false);
        known.probe = input.xbmProbe();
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
// is not its own. Only a task that might be refused is read before: whether it is an image
// decides whether it claims its output; every other task is read once, by its conversion.
void refuseCollisions(const xbmhost::Module& module, std::vector<BatchTask>& tasks,
                      std::vector<Looked>& looked, std::vector<Recognised>& known,
                      const ConvertOptions& options, unsigned jobs) {
    std::map<platform::FileIdentity, size_t> inputs;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (looked[i].input) inputs.emplace(*looked[i].input, i);
    }
    // An existing output is named by the file it is, so that a link or another spelling of it
    // meets its twin; a new one by its path. The maps look at the paths held here rather than
    // keep copies of their own: a batch of many files holds each name a few times at most.
    std::vector<std::string> paths(tasks.size());
    std::map<platform::FileIdentity, size_t> writersByFile;
    std::map<std::string_view, size_t> writersByPath;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (known[i].outcome) continue;
        if (looked[i].existing) {
            ++writersByFile[*looked[i].existing];
        } else {
            paths[i] = platform::fromPath(platform::toPath(tasks[i].out).lexically_normal());
            ++writersByPath[paths[i]];
        }
    }
    const auto replacesAnInput = [&](size_t i) {
        return looked[i].existing && looked[i].existing != looked[i].input &&
               inputs.count(*looked[i].existing) != 0;
    };
    std::vector<size_t> doubtful;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (known[i].outcome) continue;
        const size_t writers =
            looked[i].existing ? writersByFile[*looked[i].existing] : writersByPath[paths[i]];
        if (writers > 1 || replacesAnInput(i)) doubtful.push_back(i);
    }
    onThreads(doubtful.size(), jobs, [&](size_t d) {
        const size_t i = doubtful[d];
        known[i] = recognise(module, tasks[i], looked[i], options);
    });

    std::map<platform::FileIdentity, size_t> ownersByFile;
    std::map<std::string_view, size_t> ownersByPath;
    // The task that writes i's output: i, unless another claimed it first.
    const auto claim = [&](size_t i) {
        if (looked[i].existing) return ownersByFile.emplace(*looked[i].existing, i).first->second;
        return ownersByPath.emplace(paths[i], i).first->second;
    };
    // An input that is its own output is its own first.
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!known[i].outcome && looked[i].existing && looked[i].existing == looked[i].input) {
            (void)claim(i);
        }
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (known[i].outcome) continue;
        if (replacesAnInput(i)) {
            known[i].outcome =
                Outcome{Result::failed, "would replace " +
                                            tasks[inputs.find(*looked[i].existing)->second].in +
                                            ", an input of this batch"};
            continue;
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
            tasks.push_back(
                {input, platform::fromPath(outputFor(outDir, path.filename(), options.to)), 0, {}});
            continue;
        }
        if (!options.recursive) {
            tasks.push_back({input, {}, 0, "a folder (give -r to convert the files in it)"});
            continue;
        }
        std::vector<Found> walked = walk(path, outCanonical);
        // A path holds a list of its parts besides its text: each found one is let go as its
        // task is made, so that a large folder's peak holds the two lists only in part.
        tasks.reserve(tasks.size() + walked.size());
        for (Found& found : walked) {
            const fs::path own = std::move(found.path);
            found.path = fs::path();
            // The folder as it was given, for one that cannot be read at all.
            const std::string name = own == path ? input : platform::fromPath(own);
            if (!found.refusal.empty()) {
                tasks.push_back({name, {}, 0, std::move(found.refusal), found.skipped});
                continue;
            }
            const fs::path relative = own.lexically_relative(path);
            tasks.push_back(
                {name, platform::fromPath(outputFor(outDir, relative, options.to)), 0, {}});
        }
    }
    return tasks;
}

BatchSummary runBatch(const xbmhost::Module& module, std::vector<BatchTask> tasks,
                      const BatchOptions& options, std::FILE* report) {
    std::error_code error;
    const fs::path outDir = platform::toPath(options.outDir);
    // As the folder of an output in it is spelt.
    const fs::path madeFolder = (outDir / "x").parent_path();
    fs::create_directories(outDir, error);
    if (!fs::is_directory(outDir)) {
        throw ConvertError("cannot make the output folder " + options.outDir + ": " +
                           (error ? error.message() : "not a folder"));
    }
    const unsigned wanted = options.jobs == 0 ? platform::processorCount() : options.jobs;
    // The files the names stand for, for the collisions. The inputs are looked at when an
    // output is there already (it may be one of them), or for the progress line's sizes.
    std::vector<Looked> looked(tasks.size());
    const std::vector<char> mayExist = outputsThatMayExist(tasks);
    onThreads(tasks.size(), wanted, [&](size_t i) {
        if (mayExist[i]) looked[i].existing = platform::fileIdentity(tasks[i].out);
    });
    const bool anyThere = std::any_of(looked.begin(), looked.end(),
                                      [](const Looked& l) { return l.existing.has_value(); });
    if (anyThere || options.progress) {
        onThreads(tasks.size(), wanted, [&](size_t i) {
            if (tasks[i].refusal.empty()) lookAtInput(tasks[i], looked[i]);
        });
    }
    BatchReporter reporter(tasks, report, options.progress, options.verbose);
    ConvertOptions convert = options.convert;
    convert.skipUnknown = true;
    // Emptied and removed once every conversion is done.
    platform::ScratchFolderPool scratchFolders;
    convert.scratchFolders = &scratchFolders;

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

    std::vector<Recognised> known(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].refusal.empty()) {
            known[i].outcome =
                Outcome{tasks[i].skipped ? Result::skipped : Result::failed, tasks[i].refusal};
        }
    }
    refuseCollisions(module, tasks, looked, known, convert, wanted);
    onThreads(tasks.size(), wanted, [&](size_t i) {
        const BatchTask& task = tasks[i];
        if (known[i].outcome) {
            reporter.finished(i, std::move(*known[i].outcome));
            return;
        }
        // The output folder itself is made already.
        const fs::path folder = platform::toPath(task.out).parent_path();
        std::error_code ignored;
        if (folder != madeFolder) fs::create_directories(folder, ignored);
        const std::optional<xbmhost::ImageInfo>& probe = known[i].probe;
        // A name the listing of its folder did not show is not looked up again.
        reporter.finished(i, convertFile(module, task.in, task.out, options.to, convert,
                                         probe ? &*probe : nullptr, mayExist[i] == 0));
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
