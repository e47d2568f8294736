/*
 * Moves image bytes between a caller's stream and blocks of at most 256 KiB, and turns failed or
 * short output into a ConvertError. Output gathers in a block until the next piece no longer fits;
 * the remainder leaves only through flush(), which finishStream does not call, so flush() has to
 * come before it. Input is copied out of a block that is refilled when used up, while left_ counts
 * down the limit.
 */
#include "formats/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "rows/rows.h"

namespace xbmcli {

void failWrite() {
    throw ConvertError(std::string("the output cannot be written: ") + std::strerror(errno));
}

void finishStream(std::FILE* out, int32_t written, int32_t height) {
    if (written != height) {
        throw ConvertError("the image ended after " + std::to_string(written) + " of " +
                           std::to_string(height) + " rows");
    }
    if (std::fflush(out) != 0 || std::ferror(out)) failWrite();
}

BlockOutput::BlockOutput(std::FILE* out, uint64_t expected)
    : out_(out), block_(static_cast<size_t>(std::clamp<uint64_t>(expected, 1, kStreamBlock))) {}

bool BlockOutput::flush() {
    if (failed_) return false;
    // After a short write failed_ stays set and later flushes fail at once, so the part the stream
    // did take is not sent twice.
    if (used_ != 0 && std::fwrite(block_.data(), 1, used_, out_) != used_) {
        failed_ = true;
        return false;
    }
    used_ = 0;
    return true;
}

bool BlockOutput::put(const void* data, size_t size) {
    if (size > block_.size() - used_) {
        if (!flush()) return false;
        // With 40 of 100 bytes used, a piece of 70 sends the 40 and is then copied; one of 100
        // goes straight to the stream.
        if (size >= block_.size()) {
            if (std::fwrite(data, 1, size, out_) == size) return true;
            failed_ = true;
            return false;
        }
    }
    std::memcpy(block_.data() + used_, data, size);
    used_ += size;
    return true;
}

BlockInput::BlockInput(std::FILE* in, uint64_t limit) : in_(in), left_(limit) {}

void BlockInput::make() {
    // Made at the first read: a reader asked for its header only needs none.
    if (block_.empty()) {
        block_.resize(static_cast<size_t>(std::clamp<uint64_t>(left_, 1, kStreamBlock)));
    }
}

size_t BlockInput::fetch(uint8_t* to, size_t want) {
    const size_t got = std::fread(to, 1, want, in_);
    left_ -= got;
    if (got < want) {
        ended_ = true;
        // errno is saved before another call can change it; 0 means the stream just ended.
        error_ = std::ferror(in_) ? errno : 0;
    }
    return got;
}

bool BlockInput::refill() {
    make();
    if (ended_ || left_ == 0) return false;
    at_ = 0;
    end_ = fetch(block_.data(), static_cast<size_t>(std::min<uint64_t>(block_.size(), left_)));
    return end_ != 0;
}

bool BlockInput::read(void* data, size_t size) {
    make();
    auto* out = static_cast<uint8_t*>(data);
    while (size != 0) {
        if (at_ == end_) {
            // A request larger than a block goes straight to its destination.
            if (size >= block_.size()) {
                if (ended_ || left_ == 0) return false;
                // left_ caps the read; if that leaves size above 0, the next turn returns false.
                const size_t got = fetch(out, static_cast<size_t>(std::min<uint64_t>(size, left_)));
                out += got;
                size -= got;
                continue;
            }
            if (!refill()) return false;
        }
        const size_t n = std::min(size, end_ - at_);
        std::memcpy(out, block_.data() + at_, n);
        at_ += n;
        out += n;
        size -= n;
    }
    return true;
}

}  // namespace xbmcli
