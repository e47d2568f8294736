#include "platform/scratch.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace xbmcli::platform {
namespace {

struct Listed {
    std::string path;
    bool folder = false;
};

using Entries = std::map<uint64_t, Listed>;

// The lock guards the entries alone and is held for no system call: a scratch is made, moved
// and removed outside it, and nodes are made and freed outside it too. What keeps the cleanup
// of a program that a signal ends whole is the count of makes and moves under way: the cleanup
// says it has begun, waits until none is under way, and then holds the lock for good, so that
// it sees every scratch made by then and none is made or moved after.
struct Registry {
    std::mutex mutex;
    Entries entries;
    std::atomic<uint64_t> next{1};
    std::atomic<int> underWay{0};
    std::atomic<bool> ending{false};
};

// Never destroyed: a signal may end the program while it is on its way out.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// A thread that would make or move a scratch once the cleanup has begun waits for the end of
// the program, which follows.
[[noreturn]] void waitForTheEnd() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A make or a move of a scratch, counted while it runs.
class UnderWay {
public:
    UnderWay() : list_(registry()) {
        list_.underWay.fetch_add(1);
        if (list_.ending.load()) {
            list_.underWay.fetch_sub(1);
            waitForTheEnd();
        }
    }
    ~UnderWay() { list_.underWay.fetch_sub(1); }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

private:
    Registry& list_;
};

// An entry made outside the lock, to be put in the list under it without an allocation.
Entries::node_type entryFor(uint64_t id, const std::string& path, bool folder) {
    Entries one;
    one.emplace(id, Listed{path, folder});
    return one.extract(id);
}

void list(Entries::node_type entry) {
    Registry& list = registry();
    const std::lock_guard<std::mutex> lock(list.mutex);
    list.entries.insert(std::move(entry));
}

// Out of the list, to be freed outside the lock.
Entries::node_type unlist(uint64_t id) noexcept {
    Registry& list = registry();
    const std::lock_guard<std::mutex> lock(list.mutex);
    return list.entries.extract(id);
}

// A name no other task of this or another process is likely to pick; creation is exclusive,
// so a clash only costs another try.
std::string scratchName(const std::string& folder, const std::string& stem) {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const uint64_t n = counter.fetch_add(1) ^ random();
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(n));
    // Short enough for any file system's name limit, whatever the target's length.
    return folder + "/." + stem.substr(0, 64) + "." + suffix + ".part";
}

// Makes a scratch under a fresh name and lists it while the make is still counted, so that a
// signal's cleanup sees it either not yet begun or listed.
template <typename Make>
bool createListed(const std::string& folder, const std::string& stem, bool isFolder,
                  std::string& path, uint64_t& id, Make make) {
    const UnderWay counted;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = scratchName(folder, stem);
        const uint64_t key = registry().next.fetch_add(1);
        Entries::node_type entry = entryFor(key, candidate, isFolder);
        if (!make(candidate)) {
            const int saved = errno;
            entry = Entries::node_type();
            errno = saved;
            if (saved == EEXIST) continue;
            return false;
        }
        list(std::move(entry));
        id = key;
        path = std::move(candidate);
        return true;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

Scratch::Scratch(Scratch&& other) noexcept
    : path_(std::move(other.path_)),
      id_(std::exchange(other.id_, 0)),
      folder_(std::exchange(other.folder_, false)) {
    other.path_.clear();
}

Scratch& Scratch::operator=(Scratch&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
        id_ = std::exchange(other.id_, 0);
        folder_ = std::exchange(other.folder_, false);
    }
    return *this;
}

bool Scratch::createFile(const std::string& folder, const std::string& stem, const Existing* like,
                         File& stream) {
    remove();
    folder_ = false;
    return createListed(folder, stem, false, path_, id_, [&](const std::string& name) {
        stream = like != nullptr ? createFileLike(name, *like) : platform::createFile(name);
        return static_cast<bool>(stream);
    });
}

bool Scratch::linkFile(const std::string& folder, const std::string& stem, UnnamedFile& file) {
    remove();
    folder_ = false;
    return createListed(folder, stem, false, path_, id_,
                        [&file](const std::string& name) { return file.link(name); });
}

bool Scratch::createFolder(const std::string& folder, const std::string& stem) {
    remove();
    folder_ = true;
    return createListed(folder, stem, true, path_, id_,
                        [](const std::string& name) { return platform::createFolder(name); });
}

void Scratch::adopt(const std::string& name) {
    remove();
    const uint64_t key = registry().next.fetch_add(1);
    list(entryFor(key, name, false));
    id_ = key;
    folder_ = false;
    path_ = name;
}

bool Scratch::moveTo(const std::string& to, const Existing* like, std::string& why) {
    const UnderWay counted;
    const bool moved =
        like != nullptr ? replaceFileLike(path_, to, *like, why) : replaceFile(path_, to, why);
    if (moved) {
        const Entries::node_type gone = unlist(std::exchange(id_, 0));
        path_.clear();
    }
    return moved;
}

void Scratch::remove() noexcept {
    if (id_ == 0) return;
    // Removed while still listed, so that a signal's cleanup meanwhile at worst removes it
    // again, which finds nothing.
    if (folder_) {
        removeFolder(path_);
    } else {
        removeFile(path_);
    }
    const Entries::node_type gone = unlist(std::exchange(id_, 0));
    path_.clear();
}

bool ScratchFolderPool::lend(const std::string& parent, Scratch& folder) {
    decltype(idle_)::node_type idle;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = idle_.find(parent); found != idle_.end()) {
            idle = idle_.extract(found);
        }
    }
    if (idle) {
        folder = std::move(idle.mapped());
        return true;
    }
    return folder.createFolder(parent, "xbm");
}

void ScratchFolderPool::giveBack(const std::string& parent, Scratch&& folder) noexcept {
    if (folder.path().empty()) return;
    decltype(idle_)::node_type entry;
    try {
        decltype(idle_) one;
        one.emplace(parent, std::move(folder));
        entry = one.extract(one.begin());
    } catch (const std::exception&) {
        folder.remove();  // no room to keep it
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.insert(std::move(entry));
}

void removeAllScratch() noexcept {
    Registry& list = registry();
    list.ending.store(true);
    while (list.underWay.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    list.mutex.lock();  // for good
    // Files first, then the folders they are in. The module may make its file in a scratch
    // folder just after the first pass, never after the folder is gone.
    for (int pass = 0; pass < 3; ++pass) {
        for (const bool folders : {false, true}) {
            for (const auto& [id, entry] : list.entries) {
                if (entry.folder != folders) continue;
                if (folders) {
                    removeFolder(entry.path);
                } else {
                    removeFile(entry.path);
                }
            }
        }
    }
}

}  // namespace xbmcli::platform
