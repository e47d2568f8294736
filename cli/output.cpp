/*
 * Stages output under a scratch name beside its target and renames it into place when it is
 * complete. file() opens a stream on a scratch file; folder() makes a scratch folder and only
 * chooses a path inside it. commit() closes the stream, checks it for errors and renames; until
 * that succeeds, discard(), which the destructor runs, removes what was staged. committed_ means
 * that nothing is left to remove.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "cli/rows.h"

namespace xbmcli {
namespace {

// A bare "a.png" lies in ".", and "/a.png" in "/", where cutting at the slash would leave an empty
// string.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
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
        // In the target's own folder, because rename() cannot move a file between file systems.
        const std::string candidate = scratchName(folder, lastComponent(target));
        // 0666 less the umask, as any new file gets.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            failCreate(folder);
        }
        out.path_ = candidate;
        out.stream_ = fdopen(fd, "wb");
        if (out.stream_ == nullptr) {
            ::close(fd);
            failCreate(folder);
        }
        return out;
    }
    failCreate(folder);
}

// The file keeps the target's last component as its name inside the scratch folder, which mode
// 0700 closes to other users.
StagedOutput StagedOutput::folder(const std::string& target) {
    StagedOutput out;
    out.target_ = target;
    const std::string parent = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = scratchName(parent, "xbm");
        if (::mkdir(candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            failCreate(parent);
        }
        out.folder_ = candidate;
        out.path_ = candidate + "/" + lastComponent(target);
        return out;
    }
    failCreate(parent);
}

// The moved-from object counts as committed, so its destructor does not delete the file.
StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      stream_(std::exchange(other.stream_, nullptr)),
      committed_(std::exchange(other.committed_, true)) {}

StagedOutput::~StagedOutput() { discard(); }

void StagedOutput::discard() noexcept {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (committed_) return;
    committed_ = true;
    // The file goes first, since rmdir() removes only an empty folder.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

void StagedOutput::commit() {
    if (stream_ != nullptr) {
        // Taken out of the member first: fclose() ends the stream even when it fails, and the
        // destructor must not close it again.
        std::FILE* stream = std::exchange(stream_, nullptr);
        // ferror() catches an earlier failed write that a successful flush would hide.
        const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
        // fclose() may overwrite errno, so the flush's reason is kept for the message.
        const int savedErrno = errno;
        if (std::fclose(stream) != 0 || !flushed) {
            errno = flushed ? errno : savedErrno;
            throw ConvertError(std::string("the output cannot be written: ") + std::strerror(errno));
        }
    }
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::chmod(path_.c_str(), existing.st_mode & 07777);
    }
    // Replaces an existing target in one step; if it fails, discard() still removes the staged
    // file.
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        throw ConvertError("cannot put the output in place as " + target_ + ": " + std::strerror(errno));
    }
    committed_ = true;
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

}  // namespace xbmcli
