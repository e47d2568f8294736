// What a parse tells about the text it reads and where it refuses it, for a program that
// explains a refusal in words. The module's entry points parse with Unobserved, whose calls
// compile away; a program passes a ParseObserver of its own through the observed entry points
// of xbm/observed.h. Offsets are file positions; texts are valid during the call only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xbm {

// What a define stored: the width, the height, or neither.
enum class DefineField : uint8_t { other, width, height };

class ParseObserver {
public:
    virtual ~ParseObserver() = default;

    // The line reader's refusals: a byte outside printable ASCII; a window of a line's bytes,
    // read from start, with no comma to cut it at; the end of the text where a line was wanted.
    virtual void badByte(int64_t offset, unsigned char byte) = 0;
    virtual void lineTooLong(int64_t start) = 0;
    virtual void textEnded() = 0;

    // The probe's drawing check found a drawing: its first word at offset, and the second
    // word when the first is "0" (null otherwise).
    virtual void drawing(int64_t offset, const char* first, size_t firstLength, const char* second,
                         size_t secondLength) = 0;

    // The header parse: a line with "#define" at defineAt (its text as read, before the
    // parse splits it), then, when it names something with a '_', the name, the value's text,
    // the number made of it, the prefix the array's name then takes (the first such define's)
    // and what the define stored.
    virtual void defineLine(int64_t start, const char* text, size_t defineAt) = 0;
    virtual void define(const char* name, const char* value, int32_t number, const char* prefix,
                        DefineField field) = 0;
    // A line after the first define that holds no define and not the array's key.
    virtual void otherLine(int64_t start, const char* text) = 0;
    // The line that holds the key at keyAt; then the element type refused (the words before
    // the key name neither), or the '{' found with the data from dataOffset.
    virtual void declaration(int64_t start, const char* text, size_t keyAt) = 0;
    virtual void noElementType() = 0;
    virtual void braceFound(int64_t dataOffset) = 0;

    // The values: the last byte of the last value taken (a value, its blanks, its comma) at
    // offset, with the row's bytes up to `index` then set (it may pass the row's end by the
    // high byte of a 16-bit value that is dropped there); text skipped, from `from` (its
    // first byte at offset) up to a comma (toComma) or the end of the line, after a value
    // (afterValue) or where a value was wanted.
    virtual void valuesTaken(int64_t offset, uint32_t index) = 0;
    virtual void skipped(int64_t offset, const char* from, size_t length, bool afterValue,
                         bool toComma) = 0;
};

// The observer of the module's own parse: nothing is told, and nothing is made to tell it.
struct Unobserved {
    template <typename... Any>
    void defineLine(const Any&...) {}
    template <typename... Any>
    void define(const Any&...) {}
    template <typename... Any>
    void otherLine(const Any&...) {}
    template <typename... Any>
    void declaration(const Any&...) {}
    template <typename... Any>
    void noElementType(const Any&...) {}
    template <typename... Any>
    void braceFound(const Any&...) {}
    template <typename... Any>
    void valuesTaken(const Any&...) {}
    template <typename... Any>
    void skipped(const Any&...) {}
};

// A ParseObserver told through the parse's lines, which turn places in a line into offsets.
struct Observed {
    ParseObserver& to;

    template <typename Lines>
    void defineLine(const Lines& lines, const char* define) {
        const char* line = lines.line();
        to.defineLine(lines.offsetOf(line), line, static_cast<size_t>(define - line));
    }
    void define(const char* name, const char* value, int32_t number, const char* prefix,
                DefineField field) {
        to.define(name, value, number, prefix, field);
    }
    template <typename Lines>
    void otherLine(const Lines& lines) {
        to.otherLine(lines.offsetOf(lines.line()), lines.line());
    }
    template <typename Lines>
    void declaration(const Lines& lines, const char* key) {
        const char* line = lines.line();
        to.declaration(lines.offsetOf(line), line, static_cast<size_t>(key - line));
    }
    void noElementType() { to.noElementType(); }
    void braceFound(uint32_t dataOffset) { to.braceFound(dataOffset); }
    template <typename Lines>
    void valuesTaken(const Lines& lines, const char* after, uint32_t index) {
        to.valuesTaken(lines.offsetOf(after) - 1, index);
    }
    // Up to the comma, or to the end of the line when there is none.
    template <typename Lines>
    void skipped(const Lines& lines, const char* from, const char* comma, bool afterValue) {
        const char* end = comma;
        if (end == nullptr) {
            for (end = from; *end != 0;) ++end;
        }
        to.skipped(lines.offsetOf(from), from, static_cast<size_t>(end - from), afterValue,
                   comma != nullptr);
    }
};

}  // namespace xbm
