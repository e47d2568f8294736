// Output that appears only when it is complete: written under a scratch name beside the
// target and renamed over it, so a failed conversion leaves an existing file as it was and
// nothing behind. A link is written through, so that it stays; standard output ("-"), a
// FIFO, a character device or a socket is written into as it is.
#pragma once

#include <cstdio>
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
    };

    // Output for a writer of a stream, through stream(). Throws ConvertError.
    static StagedOutput forStream(const std::string& target, const Options& options);
    // Output for a writer that makes the file itself (the module): path() names it, in a
    // scratch folder, under the target's last component or the name given. Throws
    // ConvertError.
    static StagedOutput forFile(const std::string& target, const Options& options);

    StagedOutput(StagedOutput&& other) noexcept = default;
    StagedOutput& operator=(StagedOutput&&) = delete;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput() = default;  // removes whatever was not committed

    [[nodiscard]] const std::string& path() const { return file_.path(); }
    [[nodiscard]] std::FILE* stream() const;
    // Puts the output in place: renamed over the target with the replaced file's permissions,
    // owner and group, or handed to the stream. Throws ConvertError; a file is then unchanged.
    void commit();

private:
    StagedOutput() = default;
    void open(const std::string& target, const Options& options);
    void handOver();

    std::string target_;      // as given
    platform::Target where_;  // what it stands for
    bool toStandardOutput_ = false;
    platform::File direct_;     // a stream target, written into
    platform::Scratch folder_;  // for a writer that makes the file
    platform::Scratch file_;    // removed before its folder
    platform::File scratch_;    // the scratch file, open for a writer of a stream
};

}  // namespace xbmcli
