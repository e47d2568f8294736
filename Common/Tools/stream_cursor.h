// A cursor over a file for one entry point: the lines of the line cursor (line_cursor.h), read
// from a block that holds a large piece of the file, instead of one read and one seek for each
// line. Every line is the one LineCursor::next would read from the same place, cut and refused
// by the same rules; what the cursor keeps about the line it gave last lets the next one, which
// a row that ended inside it starts, be found without looking at its bytes again. The cursor
// only reads on from where the handle stands; nobody else uses the handle meanwhile, and the
// entry point puts it where it must be left, if anywhere.
#pragma once

#include <cstdint>

#include "Tools/Tools.h"
#include "Tools/observer.h"
#include "Tools/text.h"
#include "Tools/value_runs.h"
#include "xbmfilter/filter.h"

namespace xbm {

// The block a load reads through: reads fill nearly all of it at once, and a line window always
// fits beside what is kept. Large enough that the kernel hands the reads straight to the system.
inline constexpr uint32_t kStreamBlockSize = 64 * 1024 + kLineBufferSize;
// Bytes past the data that a vector decoder may read (value_runs.h); they are kept cleared.
inline constexpr uint32_t kStreamSlack = 128;
static_assert(kStreamSlack >= kRunReadAhead + 2);

class StreamCursor {
public:
    // block holds capacity + kStreamSlack bytes, the first `length` of them the file's bytes from
    // offset start; the handle stands at start + length. The next line is read from start.
    StreamCursor(int32_t handle, char* block, uint32_t capacity, int64_t start, uint32_t length);
    StreamCursor(const StreamCursor&) = delete;
    StreamCursor& operator=(const StreamCursor&) = delete;

    // The next line, as LineCursor::next reads it from the cursor's position; the position
    // then stands where LineCursor::next would leave the file.
    [[nodiscard]] int32_t next() {
        // The common case inline: a row ended at a comma inside the last line, and the next
        // value follows on it.
        const int64_t from = position_;
        if (kind_ == Kind::ended && from > lineStart_ && from + 1 < lineEnd_) {
            const char* p = block_ + (from - blockStart_);
            if (isContent(p[-1]) && (isContent(p[0]) || (p[0] == ' ' && isContent(p[1])))) {
                line_ = const_cast<char*>(p);
                lineStart_ = from;
                position_ = next_;
                return FLT_SUCCESS;
            }
        }
        return nextLine();
    }

    // The line's text, ended by a NUL, in the block itself: the scan turned its tabs and the
    // line breaks before its content into blanks, as LineCursor::next does in its buffer.
    [[nodiscard]] char* line() const { return line_; }
    // The line, with its NUL, into a line buffer (kLineBufferSize bytes): as LineCursor::next
    // leaves it there.
    void copyLine(char* buffer) const;

    // The file position of the byte at index of the current line; the header record holds 32
    // bits, so a position past 4 GiB fails as xbmReadHeader's does.
    [[nodiscard]] int32_t positionOf(uint32_t index, uint32_t& position) const;
    [[nodiscard]] int32_t positionOf(const char* at, uint32_t& position) const {
        return positionOf(static_cast<uint32_t>(at - line_), position);
    }
    // The next line starts at a byte of the current one, or at position.
    [[nodiscard]] int32_t seekBackTo(const char* at) {
        position_ = lineStart_ + (at - line_);
        return FLT_SUCCESS;
    }
    void moveTo(int64_t position) { position_ = position; }

    // Where the next line starts, when a row ended inside a line that a line break ended: the
    // next line is then the rest of that one, its text up to the NUL that ends it. Null
    // otherwise; a cut line's successor is found in a window of its own.
    [[nodiscard]] const char* restOfLine() const {
        if (kind_ != Kind::ended || position_ <= lineStart_ || position_ >= lineEnd_)
            return nullptr;
        return line_ + (position_ - lineStart_);
    }

    // The raw text of the line after the current one, which a line break ended, when the
    // position stands at its start: the bytes in the block, a line break still standing at that
    // line's end and its tabs still tabs. Null otherwise.
    [[nodiscard]] const char* followingText() const {
        if (kind_ != Kind::ended || !terminated_ || position_ != next_) return nullptr;
        return block_ + (next_ - blockStart_);
    }
    // Makes the line that starts at the text followingText gave the current one, as next()
    // would, its bytes before at known to be plain text with content; at then stands at the
    // same byte of that line, or is null when the line ends before it (a long line cut at an
    // earlier comma).
    [[nodiscard]] int32_t enterFollowingLine(const char*& at);

    // Whether a read moved the handle since the cursor was made.
    [[nodiscard]] bool hasRead() const { return hasRead_; }

    // The file position of a byte of the current line.
    [[nodiscard]] int64_t offsetOf(const char* at) const { return lineStart_ + (at - line_); }

    // Tells the line reader's refusals to an observer; none is told by default.
    void observe(ParseObserver* observer) { observer_ = observer; }

    void useRuns(RunDecoder decoder) { runs_ = decoder; }
    [[nodiscard]] RunDecoder runs() const { return runs_; }

private:
    enum class Kind : uint8_t { none, ended, cut, lastInFile };

    [[nodiscard]] int32_t nextLine();
    [[nodiscard]] int32_t scan(int64_t from, int64_t at, bool content);
    [[nodiscard]] int32_t fill(int64_t keepFrom);
    [[nodiscard]] bool blanksOnly(int64_t from, int64_t to) const;
    [[nodiscard]] int32_t ended() const;
    void take(int64_t from, int64_t end, int64_t next, Kind kind);
    void restore() {
        if (terminated_) block_[lineEnd_ - blockStart_] = saved_;
        terminated_ = false;
    }
    [[nodiscard]] char byteAt(int64_t offset) const { return block_[offset - blockStart_]; }

    int32_t handle_;
    char* block_;
    uint32_t capacity_;
    int64_t blockStart_;  // file offset of block_[0]
    uint32_t length_;     // bytes of the file in the block
    bool atEnd_ = false;  // a read found the end of the file
    bool hasRead_ = false;
    int64_t position_;  // where the next line starts

    // The line given last: from lineStart_ to lineEnd_, the next one starting at next_.
    Kind kind_ = Kind::none;
    int64_t lineStart_ = 0;
    int64_t lineEnd_ = 0;
    int64_t next_ = 0;
    int64_t window_ = 0;  // a cut line: the end of the window whose bytes were all looked at
    char* line_ = nullptr;
    bool terminated_ = false;
    char saved_ = 0;
    RunDecoder runs_ = nullptr;
    ParseObserver* observer_ = nullptr;  // asked only where a line is refused
};

// The header, as xbmReadHeader parses it, from the cursor's lines; the cursor then stands after
// the line that holds the "{". No seek is made. The observed form tells what it reads.
[[nodiscard]] int32_t readHeader(StreamCursor& cursor, XbmHeader* header);
[[nodiscard]] int32_t readHeader(StreamCursor& cursor, XbmHeader* header, ParseObserver& observer);

}  // namespace xbm
