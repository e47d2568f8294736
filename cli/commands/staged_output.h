// Output that appears only when it is complete: written under a scratch name beside the
// target and renamed over it, so a failed conversion leaves an existing file as it was and
// nothing behind.
#pragma once

#include <cstdio>
#include <string>

#include "platform/file.h"

namespace xbmcli {

class StagedOutput {
public:
    // A scratch file beside the target, open for writing through stream().
    static StagedOutput file(const std::string& target);
    // A scratch folder beside the target; path() names a file in it with the target's own
    // last component, for writers that take the name from the file (the module does).
    static StagedOutput folder(const std::string& target);

    StagedOutput(StagedOutput&& other) noexcept;
    StagedOutput& operator=(StagedOutput&&) = delete;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();  // removes whatever was not committed

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::FILE* stream() const { return stream_.get(); }
    // Closes the stream, gives the file an existing target's permissions and renames it into
    // place. Throws ConvertError; the target is then unchanged.
    void commit();

private:
    StagedOutput() = default;
    void discard() noexcept;

    std::string target_;
    std::string path_;
    std::string folder_;  // empty for a scratch file
    platform::File stream_;
    bool committed_ = false;
};

}  // namespace xbmcli
