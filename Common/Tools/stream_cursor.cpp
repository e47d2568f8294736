// The load's streaming cursor (stream_cursor.h).
#include "Tools/stream_cursor.h"

#include <cstring>

#include "Tools/line_scan.h"
#include "xbmfilter/filter.h"
#include "xbmfilter/quarnel.h"

namespace xbm {
namespace {

// As nextSpecial, but a TAB is no stop: it becomes a blank where it stands, as the line cursor's
// buffer has it, so that a line of tabs costs no more than one of blanks. A TAB past the stop
// may be turned too; it is a blank to every reader of the text.
inline int32_t nextStop(char* buffer, int32_t i, int32_t n, bool& content) {
#if defined(__SSE2__)
    const __m128i shift = _mm_set1_epi8(0x60);
    const __m128i limit = _mm_set1_epi8(static_cast<char>(0xDF));
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i blank = _mm_set1_epi8(' ');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
        const __m128i tabs = _mm_cmpeq_epi8(v, tab);
        if (_mm_movemask_epi8(tabs) != 0) {
            v = _mm_or_si128(_mm_andnot_si128(tabs, v), _mm_and_si128(tabs, blank));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + i), v);
        }
        const uint32_t found = ~static_cast<uint32_t>(_mm_movemask_epi8(
                                   _mm_cmpgt_epi8(limit, _mm_add_epi8(v, shift)))) &
                               0xFFFFu;
        if (!content) {
            const uint32_t text =
                ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank))) & 0xFFFFu;
            const uint32_t before = found != 0 ? (1u << __builtin_ctz(found)) - 1u : 0xFFFFu;
            if ((text & before) != 0) content = true;
        }
        if (found != 0) return i + __builtin_ctz(found);
    }
#endif
    for (;;) {
        i = nextSpecial(buffer, i, n, content);
        if (i == n || buffer[i] != '\t') return i;
        buffer[i++] = ' ';
    }
}

}  // namespace

StreamCursor::StreamCursor(int32_t handle, char* block, uint32_t capacity, int64_t start,
                           uint32_t length)
    : handle_(handle),
      block_(block),
      capacity_(capacity),
      blockStart_(start),
      length_(length),
      position_(start) {
    std::memset(block_ + length_, 0, kStreamSlack);
}

int32_t StreamCursor::enterFollowingLine(const char*& at) {
    const int64_t from = next_;
    const int64_t reached = blockStart_ + (at - block_);
    restore();
    // The usual end: blanks, then the line break, within the window and the bytes read. It is
    // where the scan below would stop, and what it would take.
    const char* end = at;
    while (*end == ' ') ++end;
    const int64_t endAt = blockStart_ + (end - block_);
    if ((*end == '\n' || *end == '\r') && endAt < from + kLineMax &&
        endAt < blockStart_ + length_) {
        take(from, endAt, endAt + 1, Kind::ended);
        at = line_ + (reached - lineStart_);
        return FLT_SUCCESS;
    }
    // What next() would scan from the line's start, the bytes before reached already looked at:
    // they hold no stop and no line break before their content.
    const int32_t rc = scan(from, reached, true);
    if (rc != FLT_SUCCESS) return rc;
    at = reached <= lineEnd_ ? line_ + (reached - lineStart_) : nullptr;
    return FLT_SUCCESS;
}

int32_t StreamCursor::nextLine() {
    restore();
    const int64_t from = position_;
    // A line that starts after the first content byte of the last one: the last line's bytes
    // from here on hold no line break and were all looked at, so only what is new is scanned.
    if (kind_ != Kind::none && from > lineStart_ && from <= lineEnd_ &&
        isContent(byteAt(from - 1))) {
        switch (kind_) {
            case Kind::ended:
                if (!blanksOnly(from, lineEnd_)) {
                    take(from, lineEnd_, next_, Kind::ended);
                    return FLT_SUCCESS;
                }
                // Only blanks before the break, which then does not end this line.
                return scan(from, lineEnd_, false);
            case Kind::cut:
                return scan(from, window_, !blanksOnly(from, window_));
            case Kind::lastInFile:
                if (from == lineEnd_) return ended();
                take(from, lineEnd_, lineEnd_ + 1, Kind::lastInFile);
                return FLT_SUCCESS;
            case Kind::none:
                break;
        }
    }
    return scan(from, from, false);
}

// The line that starts at from, its bytes before at already looked at (content: whether any of
// them is a content byte).
int32_t StreamCursor::scan(int64_t from, int64_t at, bool content) {
    const int64_t limit = from + kLineMax;
    for (;;) {
        const int64_t available = blockStart_ + length_;
        if (at >= available) {
            if (atEnd_) break;
            const int32_t rc = fill(from);
            if (rc != FLT_SUCCESS) return rc;
            continue;
        }
        const int64_t to = limit < available ? limit : available;
        const int64_t base = blockStart_;
        at = base + nextStop(block_, static_cast<int32_t>(at - base),
                             static_cast<int32_t>(to - base), content);
        if (at == to) {
            if (to == limit) break;
            continue;
        }
        char& c = block_[at - base];
        if (c == '\n' || c == '\r') {
            if (content) {
                take(from, at, at + 1, Kind::ended);
                return FLT_SUCCESS;
            }
        } else if (c != '\t') {
            if (observer_ != nullptr) observer_->badByte(at, static_cast<unsigned char>(c));
            return FLT_ERR_TEXT;
        }
        // As the line cursor's buffer has it, so that the number parser takes its quick path: a
        // break here has no content before it on this line, and no later line starts before
        // the content that follows.
        c = ' ';
        if (++at == limit) break;
    }
    if (at == limit) {
        // Too long for a line: it keeps everything up to its last comma, and the next line
        // starts right after that comma.
        int64_t comma = limit - 1;
        while (comma >= from && byteAt(comma) != ',') --comma;
        if (comma < from) {
            if (observer_ != nullptr) observer_->lineTooLong(from);
            return FLT_ERR_TEXT;
        }
        take(from, comma + 1, comma + 1, Kind::cut);
        window_ = limit;
        return FLT_SUCCESS;
    }
    // The file ends inside the window; nothing at all is left of it when it ends at from.
    if (at <= from) return ended();
    take(from, at, at + 1, Kind::lastInFile);
    return FLT_SUCCESS;
}

// Reads on, keeping the bytes from keepFrom: less than a line window, so that the read fills
// most of the block.
int32_t StreamCursor::fill(int64_t keepFrom) {
    const int64_t available = blockStart_ + length_;
    if (keepFrom > blockStart_) {
        const int64_t keep = keepFrom < available ? keepFrom : available;
        const auto dropped = static_cast<uint32_t>(keep - blockStart_);
        std::memmove(block_, block_ + dropped, length_ - dropped);
        length_ -= dropped;
        blockStart_ = keep;
    }
    const uint32_t room = capacity_ - length_;
    const int32_t n = QuarnelRead(handle_, block_ + length_, room);
    if (n < 0 || static_cast<uint32_t>(n) > room) return FLT_ERR_READ;
    if (n == 0) {
        atEnd_ = true;
    } else {
        length_ += static_cast<uint32_t>(n);
        hasRead_ = true;
    }
    std::memset(block_ + length_, 0, kStreamSlack);
    return FLT_SUCCESS;
}

int32_t StreamCursor::ended() const {
    if (observer_ != nullptr) observer_->textEnded();
    return FLT_ERR_TEXT;
}

bool StreamCursor::blanksOnly(int64_t from, int64_t to) const {
    for (int64_t k = from; k < to; ++k) {
        const char c = byteAt(k);
        if (c != ' ' && c != '\t') return false;
    }
    return true;
}

void StreamCursor::take(int64_t from, int64_t end, int64_t next, Kind kind) {
    kind_ = kind;
    lineStart_ = from;
    lineEnd_ = end;
    next_ = next;
    line_ = block_ + (from - blockStart_);
    char& terminator = block_[end - blockStart_];
    saved_ = terminator;
    terminator = 0;
    terminated_ = true;
    position_ = next;
}

void StreamCursor::copyLine(char* buffer) const {
    const auto n = static_cast<size_t>(lineEnd_ - lineStart_);
    std::memcpy(buffer, line_, n + 1);
}

int32_t StreamCursor::positionOf(uint32_t index, uint32_t& position) const {
    const int64_t found = lineStart_ + index;
    if (found > int64_t{UINT32_MAX}) return FLT_ERR_SEEK;
    position = static_cast<uint32_t>(found);
    return FLT_SUCCESS;
}

}  // namespace xbm
