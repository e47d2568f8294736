#include "commands/staged_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "formats/stream.h"
#include "image/rows.h"
#include "platform/platform.h"

namespace xbmcli {
namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of(platform::kSeparators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of(platform::kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

[[noreturn]] void failCreate(const std::string& folder) {
    throw ConvertError("cannot create a file in " + folder + ": " + std::strerror(errno));
}

}  // namespace

StagedOutput StagedOutput::file(const std::string& target) {
    StagedOutput out;
    out.target_ = target;
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = scratchName(folder, lastComponent(target));
        platform::File stream = platform::createFile(candidate);
        if (!stream) {
            if (errno == EEXIST) continue;
            failCreate(folder);
        }
        out.path_ = candidate;
        out.stream_ = std::move(stream);
        return out;
    }
    failCreate(folder);
}

StagedOutput StagedOutput::folder(const std::string& target) {
    StagedOutput out;
    out.target_ = target;
    const std::string parent = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = scratchName(parent, "xbm");
        if (!platform::createFolder(candidate)) {
            if (errno == EEXIST) continue;
            failCreate(parent);
        }
        out.folder_ = candidate;
        out.path_ = candidate + "/" + lastComponent(target);
        return out;
    }
    failCreate(parent);
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      stream_(std::move(other.stream_)),
      committed_(std::exchange(other.committed_, true)) {}

StagedOutput::~StagedOutput() { discard(); }

void StagedOutput::discard() noexcept {
    stream_ = platform::File();
    if (committed_) return;
    committed_ = true;
    if (!path_.empty()) platform::removeFile(path_);
    if (!folder_.empty()) platform::removeFolder(folder_);
}

void StagedOutput::commit() {
    if (!stream_.close()) failWrite();
    std::string why;
    if (!platform::replaceFile(path_, target_, why)) {
        throw ConvertError("cannot put the output in place as " + target_ + ": " + why);
    }
    committed_ = true;
    if (!folder_.empty()) platform::removeFolder(folder_);
}

}  // namespace xbmcli
