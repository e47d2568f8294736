#include "formats/sniff.h"

#include "formats/table.h"

namespace xbmcli {

// The signatures are the table's; no two take the same first bytes, so their order is free.
Content contentOf(const unsigned char* head, size_t size) {
    for (const FormatRow& row : formatTable()) {
        if (row.recognise != nullptr && row.recognise(head, size)) return row.content;
    }
    return Content::other;
}

bool mayBeText(const unsigned char* head, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (head[i] < 0x20 && (head[i] < '\t' || head[i] > '\r')) return false;
    }
    return true;
}

bool beginsAsXbm(const unsigned char* head, size_t size) {
    const auto at = [head, size](size_t i, char c) { return i < size && head[i] == c; };
    size_t i = 0;
    while (i < size) {
        const unsigned char c = head[i];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
        } else if (at(i, '/') && at(i + 1, '*')) {
            i += 2;
            while (i < size && !(at(i, '*') && at(i + 1, '/'))) ++i;
            i += 2;
        } else if (at(i, '/') && at(i + 1, '/')) {
            while (i < size && head[i] != '\n') ++i;
        } else {
            break;
        }
    }
    if (i >= size) return size >= kXbmLookBytes;
    if (head[i] != '#') return false;
    ++i;
    while (at(i, ' ') || at(i, '\t')) ++i;
    static constexpr char kDefine[] = "define";
    for (size_t k = 0; kDefine[k] != '\0'; ++k, ++i) {
        // Cut short by the end of the look, it may yet be one.
        if (i >= size) return size >= kXbmLookBytes;
        if (head[i] != static_cast<unsigned char>(kDefine[k])) return false;
    }
    return true;
}

}  // namespace xbmcli
