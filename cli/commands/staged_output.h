// Output that appears only when it is complete, so a failed conversion leaves an existing
// file as it was and nothing behind: written to an unnamed file in the target's folder where
// the system makes one, which a new target then takes as its name and a replaced one is
// renamed over it from a scratch name; elsewhere under a scratch name beside the target,
// renamed over it. The module, which opens the file it writes by name, is lent the unnamed
// file for that open; where there is none, it writes in a scratch folder. A link is written
// through, so that it stays; standard output ("-"), a FIFO, a character device or a socket
// is written into as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/platform.h"
#include "platform/scratch.h"

namespace xbmcli {

class StagedOutput {
public:
    struct Options {
        bool force = false;  // replace a write-protected file too
        // For a writer that takes identifiers from the file name: the name it is given
        // instead of the target's own.
        std::string name;
        // Where the scratch folders of a writer that makes the file come from, when many
        // files are converted: one made for each file otherwise.
        platform::ScratchFolderPool* folders = nullptr;
        // The caller saw nothing of the target's name (a batch lists its output folder): it
        // is not looked up again. Whatever takes the name meanwhile is found when the output
        // is put in place, and replaced only if it is a file that could have been replaced.
        bool absent = false;
    };

    // Output for a writer of a stream, through stream(). Throws ConvertError.
    static StagedOutput forStream(const std::string& target, const Options& options);
    // Output for a writer that makes the file itself (the module): path() names it, under the
    // target's last component or the name given, and unnamedFile() is the file it is to be
    // written into where the system makes unnamed files (the module's open of path() is then
    // served from it, and nothing is made by that name); otherwise path() is in a scratch
    // folder. Throws ConvertError.
    static StagedOutput forFile(const std::string& target, const Options& options);

    StagedOutput(StagedOutput&& other) noexcept = default;
    StagedOutput& operator=(StagedOutput&&) = delete;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();  // removes whatever was not committed

    [[nodiscard]] const std::string& path() const { return unnamed_ ? lentName_ : file_.path(); }
    // The unnamed file that a writer of path() writes into (its system file), if there is one.
    [[nodiscard]] std::optional<std::intptr_t> unnamedFile() const;
    [[nodiscard]] std::FILE* stream() const;
    // Puts the output in place: renamed over the target with the replaced file's permissions,
    // owner and group, or handed to the stream. Throws ConvertError; a file is then unchanged.
    void commit();

private:
    StagedOutput() = default;
    void open(const std::string& target, const Options& options);
    void handOver();
    void commitUnnamed();
    void lookAgain();
    void releaseFolder() noexcept;

    std::string target_;      // as given
    platform::Target where_;  // what it stands for
    bool absent_ = false;     // assumed so, not looked at
    bool force_ = false;
    bool toStandardOutput_ = false;
    platform::File direct_;          // a stream target, written into
    platform::UnnamedFile unnamed_;  // a file target, where the system makes unnamed files
    platform::Scratch folder_;       // for a writer that makes the file
    platform::ScratchFolderPool* pool_ = nullptr;  // that folder_ came from
    std::string poolParent_;                       // where folder_ is
    platform::Scratch file_;                       // removed before its folder
    platform::File scratch_;  // the scratch file, open for a writer of a stream
    std::string lentName_;    // what a writer of the unnamed file opens it as
};

}  // namespace xbmcli
