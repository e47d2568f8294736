// What the help and the manual page say of formats, composed from the table of formats, so that
// a build names the formats it reads and no others. Each text is made once and kept.
#pragma once

namespace xbmcli {

// The description's first paragraph: what xbm reads and writes.
[[nodiscard]] const char* formatsParagraph();
// convert's summary, "convert images to and from XBM, ...", and its first paragraph.
[[nodiscard]] const char* convertSummary();
[[nodiscard]] const char* convertFormatsParagraph();
// What --to, --resize and --max-memory say.
[[nodiscard]] const char* toText();
[[nodiscard]] const char* resizeText();
[[nodiscard]] const char* maxMemoryText();

}  // namespace xbmcli
