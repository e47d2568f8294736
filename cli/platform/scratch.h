// Scratch files and folders: made exclusively under names that tell them apart from anything
// else, ".STEM.<16 hex digits>.part", and listed while they exist, so that a signal that ends
// the program removes them as their owners would (guardScratch in platform.h). The list's lock
// covers the list alone, never a system call: every conversion of a batch makes, moves and
// removes its scratch at once with the others.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"

namespace xbmcli::platform {

// One listed scratch file or folder, removed when its owner goes unless it was moved into
// place. The system's errno says why a creation failed.
class Scratch {
public:
    Scratch() = default;
    Scratch(Scratch&& other) noexcept;
    Scratch& operator=(Scratch&& other) noexcept;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { remove(); }

    // A new file in `folder`, open for writing through `stream`; with the metadata of `like`
    // from the start when it is given (the file that it is to replace).
    [[nodiscard]] bool createFile(const std::string& folder, const std::string& stem,
                                  const Existing* like, File& stream);
    // A scratch name in `folder` for an unnamed file that has been closed.
    [[nodiscard]] bool linkFile(const std::string& folder, const std::string& stem,
                                UnnamedFile& file);
    // A new folder in `folder` that only its owner may enter.
    [[nodiscard]] bool createFolder(const std::string& folder, const std::string& stem);
    // A file that someone else makes (the module, in a scratch folder): listed before it
    // exists, so that it goes too.
    void adopt(const std::string& name);

    [[nodiscard]] const std::string& path() const { return path_; }
    // Renames the file over `to`; afterwards it is no scratch. On failure `why` says why.
    [[nodiscard]] bool moveTo(const std::string& to, const Existing* like, std::string& why);
    void remove() noexcept;

private:
    std::string path_;
    uint64_t id_ = 0;  // 0: nothing listed
    bool folder_ = false;
};

// Scratch folders lent to one conversion at a time and taken back empty, so that a batch
// makes a folder per conversion in flight rather than one per file. Those given back stay
// listed, and go with the pool.
class ScratchFolderPool {
public:
    ScratchFolderPool() = default;
    ScratchFolderPool(const ScratchFolderPool&) = delete;
    ScratchFolderPool& operator=(const ScratchFolderPool&) = delete;
    ~ScratchFolderPool() = default;

    // A folder in `parent` that only its owner may enter: one given back there, or a new one.
    // False, errno saying why, when none can be made.
    [[nodiscard]] bool lend(const std::string& parent, Scratch& folder);
    // Takes back a folder lent for `parent`, whose files are gone.
    void giveBack(const std::string& parent, Scratch&& folder) noexcept;

private:
    std::mutex mutex_;
    std::multimap<std::string, Scratch> idle_;  // by parent
};

// Removes everything listed and keeps the list locked for good, so that no scratch is made
// after it: for a program that a signal ends.
void removeAllScratch() noexcept;

}  // namespace xbmcli::platform
