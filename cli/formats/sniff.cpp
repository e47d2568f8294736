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

}  // namespace xbmcli
