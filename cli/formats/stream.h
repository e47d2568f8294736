// What the writers and readers of image streams share: the words of a failed write, the last
// check that a stream got every row, and the blocks that bytes go in and out in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace xbmcli {

// Throws ConvertError with the system's reason, from errno.
[[noreturn]] void failWrite();
// Throws ConvertError unless `written` rows are all `height` and the stream took every byte.
void finishStream(std::FILE* out, int32_t written, int32_t height);

// How much a block holds at most.
inline constexpr size_t kStreamBlock = size_t{256} << 10;

// Bytes gathered into blocks, each handed to the stream with one fwrite: a row at a time
// would cost a call each, and the stream's own buffer a write every few KiB. The stream stays
// the caller's.
class BlockOutput {
public:
    // `expected`: what the whole output will likely take, so that a small file gets a small
    // block.
    BlockOutput(std::FILE* out, uint64_t expected);

    // False when the stream refused a block; errno then says why.
    [[nodiscard]] bool put(const void* data, size_t size);
    // The free end of the block, at least `size` bytes (at most capacity()), to be filled and
    // then taken with fill(); null when the stream refused the block that had to go first.
    [[nodiscard]] uint8_t* space(size_t size) {
        if (size > block_.size() - used_ && !flush()) return nullptr;
        return block_.data() + used_;
    }
    [[nodiscard]] size_t spaceLeft() const { return block_.size() - used_; }
    void fill(size_t size) { used_ += size; }
    [[nodiscard]] bool flush();
    [[nodiscard]] size_t capacity() const { return block_.size(); }
    [[nodiscard]] std::FILE* stream() const { return out_; }

private:
    std::FILE* out_;
    std::vector<uint8_t> block_;
    size_t used_ = 0;
    bool failed_ = false;
};

// Bytes read from a stream in blocks of many rows, with one fread each; never more than a
// limit, so that nothing past the image is taken from the stream. The stream stays the
// caller's.
class BlockInput {
public:
    // `limit`: the most that will be asked for in all.
    BlockInput(std::FILE* in, uint64_t limit);

    // Fills `size` bytes; false when the stream ended or failed first (ferror tells which,
    // and error() the errno of the failure).
    [[nodiscard]] bool read(void* data, size_t size);
    // Whole units of `unit` bytes, at most `most` of them, where they lie in the block, taken
    // as read: `count` of them, filling a used-up block first. Null, count 0, when the block
    // holds no whole unit; read() then takes the next one, across the block's end, from a
    // stream that ended short, or (a unit of a block or more) straight from the stream. The
    // bytes stay valid and writable until the next call.
    [[nodiscard]] uint8_t* take(size_t unit, size_t most, size_t& count) {
        count = 0;
        if (unit == 0) return nullptr;
        if (at_ == end_) {
            make();
            if (unit >= block_.size() || !refill()) return nullptr;
        }
        const size_t whole = std::min((end_ - at_) / unit, most);
        if (whole == 0) return nullptr;
        uint8_t* at = block_.data() + at_;
        at_ += whole * unit;
        count = whole;
        return at;
    }
    [[nodiscard]] int error() const { return error_; }

private:
    void make();
    // Up to `want` bytes from the stream, noting where it ended or failed.
    [[nodiscard]] size_t fetch(uint8_t* to, size_t want);
    // Reads the next block into the used-up one; false when no byte came.
    [[nodiscard]] bool refill();

    std::FILE* in_;
    uint64_t left_;  // still to be read from the stream
    std::vector<uint8_t> block_;
    size_t at_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace xbmcli
