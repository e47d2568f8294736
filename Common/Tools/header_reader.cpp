// The header parser: width and height from the #define lines, the element type and the data
// offset from the array declaration.
#include <cstring>

#include "Tools/Tools.h"
#include "Tools/line_cursor.h"
#include "Tools/observer.h"
#include "Tools/seek.h"
#include "Tools/stream_cursor.h"
#include "Tools/text.h"
#include "Tools/writable.h"
#include "kernel_guard.h"
#include "xbmfilter/filter.h"

namespace xbm {
namespace {

struct Parse {
    XbmHeader* header;
    Block prefix;
};

// The streaming cursor's lines in a line buffer of their own, as the parse tokenises them.
class CopiedLines {
public:
    explicit CopiedLines(StreamCursor& cursor) : cursor_(cursor) {}
    [[nodiscard]] int32_t next() {
        const int32_t rc = cursor_.next();
        if (rc == FLT_SUCCESS) cursor_.copyLine(line_);
        return rc;
    }
    [[nodiscard]] char* line() { return line_; }
    [[nodiscard]] const char* line() const { return line_; }
    [[nodiscard]] int32_t positionOf(const char* at, uint32_t& position) const {
        return cursor_.positionOf(static_cast<uint32_t>(at - line_), position);
    }
    [[nodiscard]] int64_t offsetOf(const char* at) const {
        return cursor_.offsetOf(cursor_.line()) + (at - line_);
    }

private:
    StreamCursor& cursor_;
    char line_[kLineBufferSize];
};

// A define line: remembers the first prefix, stores width and height.
template <typename Observer>
int32_t takeDefine(Parse& parse, char* afterDefine, Observer& observer) {
    char* cursor = afterDefine;
    const char* token = nextToken(cursor, " \t");
    if (token == nullptr) return FLT_SUCCESS;
    char name[kLineBufferSize];
    std::strcpy(name, token);  // a token of a 255-byte line always fits
    const char* value = nextToken(cursor, " \t\n");
    if (value == nullptr) return FLT_SUCCESS;
    const int32_t number = xbmParseLong(value, nullptr);
    char* underscore = std::strrchr(name, '_');
    if (underscore == nullptr) return FLT_SUCCESS;
    if (!parse.prefix) {
        const auto length = static_cast<uint32_t>(underscore - name);
        parse.prefix = allocateCleared(length + 1, 1, kToolsTag);
        if (!parse.prefix) return FLT_ERR_NO_MEMORY;
        std::memcpy(parse.prefix.get(), name, length);
        parse.header->name = as<char>(parse.prefix);
    }
    const char* suffix = underscore + 1;
    DefineField field = DefineField::other;
    if (std::strcmp(suffix, "width") == 0) {
        parse.header->width = number;
        field = DefineField::width;
    } else if (std::strcmp(suffix, "height") == 0) {
        parse.header->height = number;
        field = DefineField::height;
    }
    observer.define(name, value, number, as<char>(parse.prefix), field);
    return FLT_SUCCESS;
}

// The array declaration, once its key has been found on the line; reads on to the "{".
template <typename Lines, typename Observer>
int32_t takeDeclaration(Parse& parse, Lines& lines, const char* key, Observer& observer) {
    char* line = lines.line();
    // Only the words before the array's name say what an element is: an identifier such as
    // "shortcut" must not make a char array a short one.
    const std::ptrdiff_t typeLength = key - line;
    char words[kLineBufferSize];
    std::memcpy(words, line, static_cast<size_t>(typeLength));
    words[typeLength] = 0;
    if (std::strstr(words, "short") != nullptr) {
        parse.header->isCharData = 0;
    } else if (std::strstr(words, "char") != nullptr) {
        parse.header->isCharData = 1;
    } else {
        observer.noElementType();
        return FLT_ERR_FORMAT;
    }

    const char* brace = std::strchr(line, '{');
    while (brace == nullptr) {
        const int32_t rc = lines.next();
        if (rc != FLT_SUCCESS) return rc;
        brace = std::strchr(line, '{');
    }
    const int32_t located = lines.positionOf(brace + 1, parse.header->dataOffset);
    if (located != FLT_SUCCESS) return located;
    observer.braceFound(parse.header->dataOffset);

    if (parse.header->width <= 0 || parse.header->height <= 0) return FLT_ERR_FORMAT;
    return FLT_SUCCESS;
}

// Lines is a LineCursor or CopiedLines: a line buffer that the parse may change, which stays
// the same for every line.
template <typename Lines, typename Observer>
int32_t parseLines(Parse& parse, Lines& lines, Observer& observer) {
    char* const line = lines.line();
    char key[kLineBufferSize];
    for (;;) {
        const int32_t rc = lines.next();
        if (rc != FLT_SUCCESS) return rc;

        if (char* define = std::strstr(line, "#define")) {
            observer.defineLine(lines, define);
            const int32_t taken = takeDefine(parse, define + 7, observer);
            if (taken != FLT_SUCCESS) return taken;
            continue;
        }
        if (!parse.prefix) continue;

        // The prefix comes from a line of at most 255 bytes, so the key always fits.
        std::strcpy(key, as<char>(parse.prefix));
        std::strcat(key, "_bits");
        if (const char* found = std::strstr(line, key)) {
            observer.declaration(lines, found);
            return takeDeclaration(parse, lines, found, observer);
        }
        observer.otherLine(lines);
    }
}

}  // namespace

int32_t xbmReadHeader(int32_t handle, XbmHeader* header) {
    if (!isWritable(header, sizeof(XbmHeader))) return FLT_ERR_TEXT;
    *header = XbmHeader{};
    const int64_t start = seek(handle, 0, QUARNEL_SEEK_CURRENT);
    if (seekFailed(start)) return FLT_ERR_SEEK;
    if (seekFailed(seek(handle, 0, QUARNEL_SEEK_START))) return FLT_ERR_SEEK;

    Parse parse{header, Block{}};
    char line[kLineBufferSize];
    LineCursor lines(handle, line);
    Unobserved unobserved;
    int32_t rc = parseLines(parse, lines, unobserved);
    header->name = nullptr;
    parse.prefix.reset();

    const int64_t restored = seek(handle, start, QUARNEL_SEEK_START);
    if (rc == FLT_SUCCESS && seekFailed(restored)) rc = FLT_ERR_SEEK;
    return rc;
}

namespace {

template <typename Observer>
int32_t parseHeader(StreamCursor& cursor, XbmHeader* header, Observer& observer) {
    *header = XbmHeader{};
    Parse parse{header, Block{}};
    CopiedLines lines(cursor);
    const int32_t rc = parseLines(parse, lines, observer);
    header->name = nullptr;
    return rc;
}

}  // namespace

int32_t readHeader(StreamCursor& cursor, XbmHeader* header) {
    Unobserved unobserved;
    return parseHeader(cursor, header, unobserved);
}

int32_t readHeader(StreamCursor& cursor, XbmHeader* header, ParseObserver& observer) {
    Observed observed{observer};
    return parseHeader(cursor, header, observed);
}

}  // namespace xbm
