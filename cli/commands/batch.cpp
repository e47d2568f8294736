#include "commands/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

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
// The path is held as its text alone: a path object also holds a list of its parts, which for
// a folder of many files costs more than the names. The order is still the paths': part by
// part, which for paths found below one folder is their text's with a separator before any
// other character.
struct Found {
    struct Refusal {
        std::string reason;
        bool skipped = false;  // the reason is why it is skipped
    };
    fs::path::string_type path;
    std::unique_ptr<Refusal> refusal;  // held apart, as few files have one
    bool operator<(const Found& other) const {
        const auto rank = [](fs::path::value_type c) {
            using Unsigned = std::make_unsigned_t<fs::path::value_type>;
            const bool separator = c == fs::path::preferred_separator || c == '/';
            return separator ? uint32_t{0} : uint32_t{static_cast<Unsigned>(c)} + 1;
        };
        return std::lexicographical_compare(
            path.begin(), path.end(), other.path.begin(), other.path.end(),
            [&](fs::path::value_type a, fs::path::value_type b) { return rank(a) < rank(b); });
    }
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
                found.push_back({it->path().native(), nullptr});
                continue;
            }
            // One look at what it is, a link followed.
            fs::file_status status;
            if (!typeError) status = fs::status(it->path(), typeError);
            // A link to nothing names no file; anything else unseen is a failure with its reason.
            if (typeError) {
                if (typeError != std::errc::no_such_file_or_directory) {
                    found.push_back(
                        {it->path().native(), std::make_unique<Found::Refusal>(Found::Refusal{
                                                  "cannot look at it: " + typeError.message()})});
                }
            } else if (fs::is_regular_file(status)) {
                found.push_back({it->path().native(), nullptr});
            } else if (!fs::is_directory(status)) {
                found.push_back(
                    {it->path().native(), std::make_unique<Found::Refusal>(Found::Refusal{
                                              (link ? "a link to " : "") + kindOf(status.type()) +
                                                  ", not a regular file",
                                              true})});
            }
        }
        if (error) {
            found.push_back({folder.native(), std::make_unique<Found::Refusal>(Found::Refusal{
                                                  "cannot read the folder: " + error.message()})});
        }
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
// Held for every task, so the identities are kept without the room an optional takes for each.
class Looked {
public:
    bool inputLooked = false;
    bool regular = false;

    [[nodiscard]] std::optional<platform::FileIdentity> input() const {
        return hasInput_ ? std::optional(input_) : std::nullopt;
    }
    // The output, where there is one.
    [[nodiscard]] std::optional<platform::FileIdentity> existing() const {
        return hasExisting_ ? std::optional(existing_) : std::nullopt;
    }
    void setInput(const std::optional<platform::FileIdentity>& id) {
        hasInput_ = id.has_value();
        input_ = id.value_or(platform::FileIdentity{});
    }
    void setExisting(const std::optional<platform::FileIdentity>& id) {
        hasExisting_ = id.has_value();
        existing_ = id.value_or(platform::FileIdentity{});
    }

private:
    bool hasInput_ = false;
    bool hasExisting_ = false;
    platform::FileIdentity input_;
    platform::FileIdentity existing_;
};

void lookAtInput(BatchTask& task, Looked& looked) {
    platform::FileLook what;
    looked.setInput(platform::fileIdentity(task.in, &what));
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
        // Hashes of the names, not the names: a name whose hash is there is looked up, which
        // only costs a lookup where two names share a hash.
        std::vector<size_t> names;
        std::error_code error;
        fs::directory_iterator it(platform::toPath(folder.empty() ? "." : folder), error);
        if (error == std::errc::no_such_file_or_directory) {
            for (const size_t i : members) may[i] = 0;
            continue;
        }
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            if (auto fold = folded(platform::fromPath(it->path().filename()))) {
                names.push_back(std::hash<std::string>{}(*fold));
            }
        }
        if (error) continue;  // not listed whole: every name is looked up
        std::sort(names.begin(), names.end());
        for (const size_t i : members) {
            const auto fold = folded(platform::fromPath(platform::toPath(tasks[i].out).filename()));
            may[i] = !fold || std::binary_search(names.begin(), names.end(),
                                                 std::hash<std::string>{}(*fold));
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

// What the batch knows before converting of the few tasks that end before it or were read to
// see whether they collide, by task; every other task has no entry, so that a batch of many
// files holds nothing here for each.
using KnownTasks = std::map<size_t, Recognised>;

bool endsEarly(const KnownTasks& known, size_t i) {
    const auto it = known.find(i);
    return it != known.end() && it->second.outcome;
}

// A new output's path as the collisions compare it.
std::string comparedPath(const BatchTask& task) {
    return platform::fromPath(platform::toPath(task.out).lexically_normal());
}

// New outputs grouped by a hash of their paths: a path is made again only where two hashes
// meet, so that the batch keeps no second copy of every name, nor a node of a map for each.
struct PathKey {
    size_t hash = 0;
    size_t index = 0;
    bool operator<(const PathKey& other) const {
        return hash != other.hash ? hash < other.hash : index < other.index;
    }
};

// Calls each(first, last) for every run of keys of one hash.
template <typename Each>
void forEachHashRun(const std::vector<PathKey>& keys, Each&& each) {
    for (size_t first = 0; first < keys.size();) {
        size_t last = first + 1;
        while (last < keys.size() && keys[last].hash == keys[first].hash) ++last;
        each(first, last);
        first = last;
    }
}

// A file and a task that names it.
struct ByFile {
    platform::FileIdentity file;
    size_t index = 0;
    bool operator<(const ByFile& other) const {
        return file != other.file ? file < other.file : index < other.index;
    }
};

// The first of the tasks that name file, or none.
const ByFile* firstWith(const std::vector<ByFile>& sorted, const platform::FileIdentity& file) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), ByFile{file, 0});
    return it != sorted.end() && it->file == file ? &*it : nullptr;
}

// Refuses every task that would write a file another task writes, or one of the inputs that
// is not its own. Only a task that might be refused is read before: whether it is an image
// decides whether it claims its output; every other task is read once, by its conversion.
void refuseCollisions(const xbmhost::Module& module, std::vector<BatchTask>& tasks,
                      std::vector<Looked>& looked, KnownTasks& known, const ConvertOptions& options,
                      unsigned jobs) {
    // Sorted vectors rather than maps, for the room a node takes for each file: by identity,
    // then by task, so that the first of a file's tasks comes first.
    std::vector<ByFile> inputs;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (looked[i].input()) inputs.push_back({*looked[i].input(), i});
    }
    std::sort(inputs.begin(), inputs.end());
    // An existing output is named by the file it is, so that a link or another spelling of it
    // meets its twin; a new one by its path.
    std::vector<platform::FileIdentity> writersByFile;
    std::vector<PathKey> byPath;
    byPath.reserve(static_cast<size_t>(std::count_if(
        looked.begin(), looked.end(), [](const Looked& l) { return !l.existing(); })));
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (endsEarly(known, i)) continue;
        if (looked[i].existing()) {
            writersByFile.push_back(*looked[i].existing());
        } else {
            byPath.push_back({std::hash<std::string>{}(comparedPath(tasks[i])), i});
        }
    }
    std::sort(byPath.begin(), byPath.end());
    std::sort(writersByFile.begin(), writersByFile.end());
    const auto replacesAnInput = [&](size_t i) {
        return looked[i].existing() && looked[i].existing() != looked[i].input() &&
               firstWith(inputs, *looked[i].existing()) != nullptr;
    };
    std::vector<size_t> doubtful;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (endsEarly(known, i) || !looked[i].existing()) continue;
        const auto writers =
            std::equal_range(writersByFile.begin(), writersByFile.end(), *looked[i].existing());
        if (writers.second - writers.first > 1 || replacesAnInput(i)) doubtful.push_back(i);
    }
    writersByFile = {};
    forEachHashRun(byPath, [&](size_t first, size_t last) {
        if (last - first == 1) return;
        std::vector<std::string> names;
        for (size_t k = first; k < last; ++k) names.push_back(comparedPath(tasks[byPath[k].index]));
        for (size_t k = first; k < last; ++k) {
            if (std::count(names.begin(), names.end(), names[k - first]) > 1) {
                doubtful.push_back(byPath[k].index);
            }
        }
    });
    std::sort(doubtful.begin(), doubtful.end());
    // Made here, on this thread, so that the threads below only write into entries of their own.
    for (const size_t i : doubtful) (void)known[i];
    onThreads(doubtful.size(), jobs, [&](size_t d) {
        const size_t i = doubtful[d];
        known.find(i)->second = recognise(module, tasks[i], looked[i], options);
    });

    const auto refuse = [&](size_t i, std::string reason) {
        known[i].outcome = Outcome{Result::failed, std::move(reason)};
    };
    // An existing output is written by the first of its tasks that is its own input, or else
    // by the first of them; of those that may write it at all.
    std::vector<ByFile> claims;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (endsEarly(known, i) || !looked[i].existing()) continue;
        if (replacesAnInput(i)) {
            refuse(i, "would replace " + tasks[firstWith(inputs, *looked[i].existing())->index].in +
                          ", an input of this batch");
            continue;
        }
        claims.push_back({*looked[i].existing(), i});
    }
    std::sort(claims.begin(), claims.end());
    for (size_t first = 0; first < claims.size();) {
        size_t last = first + 1;
        while (last < claims.size() && claims[last].file == claims[first].file) ++last;
        size_t owner = claims[first].index;
        for (size_t k = first; k < last; ++k) {
            const size_t i = claims[k].index;
            if (looked[i].existing() == looked[i].input()) {
                owner = i;
                break;
            }
        }
        for (size_t k = first; k < last; ++k) {
            if (claims[k].index != owner) {
                refuse(claims[k].index, "would write the same file as " + tasks[owner].in);
            }
        }
        first = last;
    }
    // A new output is its first writer's that is still converting, in the order of the tasks.
    forEachHashRun(byPath, [&](size_t first, size_t last) {
        if (last - first == 1) return;
        std::vector<std::string> names;
        std::vector<size_t> writers;
        for (size_t k = first; k < last; ++k) {
            if (endsEarly(known, byPath[k].index)) continue;
            writers.push_back(byPath[k].index);
            names.push_back(comparedPath(tasks[writers.back()]));
        }
        for (size_t w = 0; w < writers.size(); ++w) {
            const size_t owner = static_cast<size_t>(
                std::find(names.begin(), names.end(), names[w]) - names.begin());
            if (owner != w)
                refuse(writers[w], "would write the same file as " + tasks[writers[owner]].in);
        }
    });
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
        // Each found one is let go as its task is made, so that a large folder's peak holds
        // the two lists only in part.
        tasks.reserve(tasks.size() + walked.size());
        for (Found& found : walked) {
            const fs::path own = std::move(found.path);
            found.path = fs::path::string_type();
            // The folder as it was given, for one that cannot be read at all.
            const std::string name = own == path ? input : platform::fromPath(own);
            if (found.refusal) {
                tasks.push_back(
                    {name, {}, 0, std::move(found.refusal->reason), found.refusal->skipped});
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
        if (mayExist[i]) looked[i].setExisting(platform::fileIdentity(tasks[i].out));
    });
    const bool anyThere = std::any_of(looked.begin(), looked.end(),
                                      [](const Looked& l) { return l.existing().has_value(); });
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

    KnownTasks known;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].refusal.empty()) {
            known[i].outcome =
                Outcome{tasks[i].skipped ? Result::skipped : Result::failed, tasks[i].refusal};
        }
    }
    refuseCollisions(module, tasks, looked, known, convert, wanted);
    onThreads(tasks.size(), wanted, [&](size_t i) {
        const BatchTask& task = tasks[i];
        // Looked up only: no thread adds an entry now.
        const auto knownHere = known.find(i);
        const Recognised* recognised = knownHere != known.end() ? &knownHere->second : nullptr;
        if (recognised != nullptr && recognised->outcome) {
            reporter.finished(i, std::move(*knownHere->second.outcome));
            return;
        }
        // The output folder itself is made already.
        const fs::path folder = platform::toPath(task.out).parent_path();
        std::error_code ignored;
        if (folder != madeFolder) fs::create_directories(folder, ignored);
        const xbmhost::ImageInfo* probe =
            recognised != nullptr && recognised->probe ? &*recognised->probe : nullptr;
        // A name the listing of its folder did not show is not looked up again.
        reporter.finished(i, convertFile(module, task.in, task.out, options.to, convert, probe,
                                         mayExist[i] == 0));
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
