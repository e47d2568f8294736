// Byte classes and reentrant tokenising for the 8-bit text of XBM files. Only ASCII bytes
// belong to a class, whatever the C library's locale says.
#pragma once

#include <cstddef>

namespace xbm {

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Printable text other than the blank: what makes a line break end a line.
inline bool isContent(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
}

inline bool isDelimiter(char c, const char* delimiters) {
    for (; *delimiters != 0; ++delimiters) {
        if (c == *delimiters) return true;
    }
    return false;
}

// Tokens as the C library's tokeniser splits them: leading delimiters skipped, the delimiter
// that ends a token overwritten with NUL, and the next call starting after it. Keeps its place
// in the caller's cursor instead of a hidden static.
inline char* nextToken(char*& cursor, const char* delimiters) {
    char* p = cursor;
    while (*p != 0 && isDelimiter(*p, delimiters)) ++p;
    if (*p == 0) {
        cursor = p;
        return nullptr;
    }
    char* token = p;
    while (*p != 0 && !isDelimiter(*p, delimiters)) ++p;
    if (*p != 0) {
        *p = 0;
        ++p;
    }
    cursor = p;
    return token;
}

inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    }
    return *a == *b;
}

}  // namespace xbm
