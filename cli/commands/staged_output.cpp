#include "commands/staged_output.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/stream.h"
#include "rows/rows.h"

namespace xbmcli {
namespace {

using Kind = platform::Target::Kind;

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

[[noreturn]] void failCreate(const std::string& folder) {
    throw ConvertError("cannot create a file in " + folder + ": " + std::strerror(errno));
}

[[noreturn]] void failPlace(const std::string& target, const std::string& why) {
    throw ConvertError("cannot put the output in place as " + target + ": " + why);
}

void refuseIfProtected(const std::string& target, const std::string& path, bool force) {
    // As a program that opens it for writing would be refused it.
    if (!force && platform::writeProtected(path)) {
        throw ConvertError("cannot replace " + target +
                           ": it is write-protected (--force replaces it)");
    }
}

// The identifiers of XBM text on standard output, unless a name is given.
constexpr const char* kStandardName = "image";

// The system or the file system makes no unnamed file: a named scratch does instead.
bool noUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The writers hand over large blocks: a stream's own buffer would only copy them.
void unbuffered(std::FILE* stream) { std::setvbuf(stream, nullptr, _IONBF, 0); }

}  // namespace

void StagedOutput::open(const std::string& target, const Options& options) {
    target_ = target;
    if (target == platform::kStandardStream) {
        toStandardOutput_ = true;
        platform::binaryStandardOutput();
        return;
    }
    force_ = options.force;
    if (options.absent) {
        absent_ = true;
        where_.kind = Kind::missing;
        where_.path = target;
        return;
    }
    where_ = platform::targetAt(target);
    switch (where_.kind) {
        case Kind::unknown:
            throw ConvertError("cannot write to " + target + ": " + std::strerror(where_.error));
        case Kind::folder:
            throw ConvertError("cannot write to " + target + ": it is a folder");
        case Kind::other:
            throw ConvertError("cannot write to " + target +
                               ": it is neither a file nor a character device, FIFO or socket");
        case Kind::stream:
            direct_ = platform::openStream(where_);
            if (!direct_) {
                throw ConvertError("cannot write to " + target + ": " + std::strerror(errno));
            }
            return;
        case Kind::file:
            refuseIfProtected(target, where_.path, options.force);
            return;
        case Kind::missing:
            return;
    }
}

StagedOutput StagedOutput::forStream(const std::string& target, const Options& options) {
    StagedOutput out;
    out.open(target, options);
    if (out.toStandardOutput_) return out;
    if (out.direct_) {
        unbuffered(out.direct_.get());
        return out;
    }
    const bool replaces = out.where_.kind == Kind::file;
    const platform::Existing* like = replaces ? &out.where_.existing : nullptr;
    const std::string folder = folderOf(out.where_.path);
    if (out.unnamed_.create(folder, like)) {
        unbuffered(out.unnamed_.stream());
        return out;
    }
    if (!noUnnamedFiles(errno)) failCreate(folder);
    if (!out.file_.createFile(folder, lastComponent(out.where_.path), like, out.scratch_)) {
        failCreate(folder);
    }
    unbuffered(out.scratch_.get());
    return out;
}

StagedOutput StagedOutput::forFile(const std::string& target, const Options& options) {
    StagedOutput out;
    out.open(target, options);
    const std::string name = !options.name.empty()   ? options.name
                             : out.toStandardOutput_ ? kStandardName
                                                     : lastComponent(target);
    // The module writes files only: text for a stream is made in a private folder first.
    const bool direct = out.toStandardOutput_ || out.direct_;
    if (!direct) {
        // Made in the target's folder and named there, as a stream's output is: a rename from
        // a scratch folder would take the file system's lock on renames across folders.
        const std::string folder = folderOf(out.where_.path);
        const bool replaces = out.where_.kind == Kind::file;
        if (out.unnamed_.create(folder, replaces ? &out.where_.existing : nullptr)) {
            out.lentName_ = folder + "/" + name;
            return out;
        }
        if (!noUnnamedFiles(errno)) failCreate(folder);
    }
    const std::string parent = direct ? platform::temporaryFolder() : folderOf(out.where_.path);
    if (options.folders != nullptr && !direct) {
        if (!options.folders->lend(parent, out.folder_)) failCreate(parent);
        out.pool_ = options.folders;
        out.poolParent_ = parent;
    } else if (!out.folder_.createFolder(parent, "xbm")) {
        failCreate(parent);
    }
    out.file_.adopt(out.folder_.path() + "/" + name);
    return out;
}

StagedOutput::~StagedOutput() {
    // What was not committed goes: the stream first, as Windows removes no open file, then
    // the file, then the folder it is in.
    scratch_ = platform::File();
    file_.remove();
    releaseFolder();
}

// A lent folder goes back once its file is gone; a folder of its own goes.
void StagedOutput::releaseFolder() noexcept {
    if (pool_ != nullptr) {
        pool_->giveBack(poolParent_, std::move(folder_));
    } else {
        folder_.remove();
    }
}

std::optional<std::intptr_t> StagedOutput::unnamedFile() const {
    if (!unnamed_) return std::nullopt;
    return unnamed_.systemFile();
}

std::FILE* StagedOutput::stream() const {
    if (toStandardOutput_) return stdout;
    if (direct_) return direct_.get();
    if (unnamed_) return unnamed_.stream();
    return scratch_.get();
}

// The text the module wrote, copied to the stream target.
void StagedOutput::handOver() {
    const platform::File text = platform::openForReading(file_.path());
    if (!text) {
        throw ConvertError(std::string("cannot read back the text written: ") +
                           std::strerror(errno));
    }
    std::FILE* out = stream();
    std::vector<char> buffer(size_t{64} << 10);
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), text.get());
        if (got != 0 && std::fwrite(buffer.data(), 1, got, out) != got) failWrite();
        if (got < buffer.size()) break;
    }
    if (std::ferror(text.get())) {
        throw ConvertError(std::string("cannot read back the text written: ") +
                           std::strerror(errno));
    }
}

void StagedOutput::commit() {
    // A file that took the name meanwhile is found when the name is taken, from the unnamed
    // file; a scratch file is renamed, which would replace it unseen.
    if (absent_ && !unnamed_) lookAgain();
    const bool replaces = where_.kind == Kind::file;
    const platform::Existing* like = replaces ? &where_.existing : nullptr;
    if (toStandardOutput_ || direct_) {
        if (!folder_.path().empty()) handOver();
        file_.remove();
        folder_.remove();
        if (toStandardOutput_) {
            std::string why;
            if (!platform::flushStandardOutput(why)) {
                throw ConvertError("the output cannot be written: " + why);
            }
        } else if (!direct_.close()) {
            failWrite();
        }
        return;
    }
    if (unnamed_) {
        commitUnnamed();
        return;
    }
    if (scratch_ && !scratch_.close()) failWrite();
    if (replaces && !folder_.path().empty()) platform::takeMetadata(file_.path(), *like);
    std::string why;
    if (!file_.moveTo(where_.path, like, why)) failPlace(target_, why);
    releaseFolder();
}

// The name, free when the caller looked, looked at now as open() would have: a file that
// could have been replaced is, and anything else that took the name meanwhile is refused.
void StagedOutput::lookAgain() {
    absent_ = false;
    where_ = platform::targetAt(target_);
    if (where_.kind == Kind::missing) return;
    if (where_.kind != Kind::file) failPlace(target_, "something else took that name meanwhile");
    refuseIfProtected(target_, where_.path, force_);
}

// A new file takes the target's name at once; one that replaces a file takes a scratch name
// first, to be renamed over it, as does a new one whose name was taken meanwhile.
void StagedOutput::commitUnnamed() {
    if (!unnamed_.close()) failWrite();
    bool replaces = where_.kind == Kind::file;
    if (!replaces) {
        if (unnamed_.link(where_.path)) {
            unnamed_ = platform::UnnamedFile();
            return;
        }
        if (errno != EEXIST) failPlace(target_, std::strerror(errno));
        if (absent_) lookAgain();
        replaces = where_.kind == Kind::file;
    }
    if (!file_.linkFile(folderOf(where_.path), lastComponent(where_.path), unnamed_)) {
        failPlace(target_, std::strerror(errno));
    }
    unnamed_ = platform::UnnamedFile();
    std::string why;
    if (!file_.moveTo(where_.path, replaces ? &where_.existing : nullptr, why)) {
        failPlace(target_, why);
    }
}

}  // namespace xbmcli
