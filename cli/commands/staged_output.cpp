#include "commands/staged_output.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/stream.h"
#include "image/rows.h"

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

// The identifiers of XBM text on standard output, unless a name is given.
constexpr const char* kStandardName = "image";

}  // namespace

void StagedOutput::open(const std::string& target, const Options& options) {
    target_ = target;
    if (target == platform::kStandardStream) {
        toStandardOutput_ = true;
        platform::binaryStandardOutput();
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
            // As a program that opens it for writing would be refused it.
            if (!options.force && platform::writeProtected(where_.path)) {
                throw ConvertError("cannot replace " + target +
                                   ": it is write-protected (--force replaces it)");
            }
            return;
        case Kind::missing:
            return;
    }
}

StagedOutput StagedOutput::forStream(const std::string& target, const Options& options) {
    StagedOutput out;
    out.open(target, options);
    if (out.toStandardOutput_ || out.direct_) return out;
    const bool replaces = out.where_.kind == Kind::file;
    const std::string folder = folderOf(out.where_.path);
    if (!out.file_.createFile(folder, lastComponent(out.where_.path),
                              replaces ? &out.where_.existing : nullptr, out.scratch_)) {
        failCreate(folder);
    }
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
    const std::string parent = direct ? platform::temporaryFolder() : folderOf(out.where_.path);
    if (!out.folder_.createFolder(parent, "xbm")) failCreate(parent);
    out.file_.adopt(out.folder_.path() + "/" + name);
    return out;
}

std::FILE* StagedOutput::stream() const {
    if (toStandardOutput_) return stdout;
    if (direct_) return direct_.get();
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
    if (scratch_ && !scratch_.close()) failWrite();
    if (replaces && !folder_.path().empty()) platform::takeMetadata(file_.path(), *like);
    std::string why;
    if (!file_.moveTo(where_.path, like, why)) {
        throw ConvertError("cannot put the output in place as " + target_ + ": " + why);
    }
    folder_.remove();
}

}  // namespace xbmcli
