#include "platform/scratch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <utility>

namespace xbmcli::platform {
namespace {

struct Listed {
    std::string path;
    bool folder = false;
};

struct Registry {
    std::mutex mutex;
    std::map<uint64_t, Listed> entries;
    uint64_t next = 1;
};

// Never destroyed: a signal may end the program while it is on its way out.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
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

// Makes a scratch under a fresh name with the list locked, so that a signal's cleanup sees
// it either not yet made or listed.
template <typename Make>
bool createListed(const std::string& folder, const std::string& stem, bool isFolder,
                  std::string& path, uint64_t& id, Make make) {
    Registry& list = registry();
    const std::lock_guard<std::mutex> lock(list.mutex);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = scratchName(folder, stem);
        const uint64_t key = list.next;
        list.entries.emplace(key, Listed{candidate, isFolder});  // before anything is made
        if (!make(candidate)) {
            const int saved = errno;
            list.entries.erase(key);
            errno = saved;
            if (saved == EEXIST) continue;
            return false;
        }
        ++list.next;
        id = key;
        path = std::move(candidate);
        return true;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

Scratch::Scratch(Scratch&& other) noexcept
    : path_(std::move(other.path_)), id_(std::exchange(other.id_, 0)) {
    other.path_.clear();
}

Scratch& Scratch::operator=(Scratch&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

bool Scratch::createFile(const std::string& folder, const std::string& stem, const Existing* like,
                         File& stream) {
    remove();
    return createListed(folder, stem, false, path_, id_, [&](const std::string& name) {
        stream = like != nullptr ? createFileLike(name, *like) : platform::createFile(name);
        return static_cast<bool>(stream);
    });
}

bool Scratch::createFolder(const std::string& folder, const std::string& stem) {
    remove();
    return createListed(folder, stem, true, path_, id_,
                        [](const std::string& name) { return platform::createFolder(name); });
}

void Scratch::adopt(const std::string& name) {
    remove();
    Registry& list = registry();
    const std::lock_guard<std::mutex> lock(list.mutex);
    list.entries.emplace(list.next, Listed{name, false});
    id_ = list.next++;
    path_ = name;
}

bool Scratch::moveTo(const std::string& to, const Existing* like, std::string& why) {
    Registry& list = registry();
    const std::lock_guard<std::mutex> lock(list.mutex);
    const bool moved =
        like != nullptr ? replaceFileLike(path_, to, *like, why) : replaceFile(path_, to, why);
    if (moved) {
        list.entries.erase(id_);
        id_ = 0;
        path_.clear();
    }
    return moved;
}

void Scratch::remove() noexcept {
    if (id_ == 0) return;
    Registry& list = registry();
    const std::lock_guard<std::mutex> lock(list.mutex);
    const auto entry = list.entries.find(id_);
    if (entry != list.entries.end()) {
        if (entry->second.folder) {
            removeFolder(entry->second.path);
        } else {
            removeFile(entry->second.path);
        }
        list.entries.erase(entry);
    }
    id_ = 0;
    path_.clear();
}

void removeAllScratch() noexcept {
    Registry& list = registry();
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
