/*
 * Chooses the reader for a file's content through the format table and wraps it into one-bit rows
 * or a description. Openers return null for a format without a reader, while describeImage()
 * throws with the list of formats that this build reads.
 */
#include "formats/readers.h"

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "formats/png.h"
#include "formats/prepared.h"
#include "formats/table.h"
#include "rows/memory.h"

namespace xbmcli {

size_t reserveGather(image::GatherBudget& memory, uint64_t bytes, const std::string& what) {
    // Where only headers are wanted, nothing is reserved and the size returned is 0, so a caller
    // must not take the result for the size it asked for.
    if (dynamic_cast<const HeadersOnly*>(&memory) != nullptr) return 0;
    memory.reserve(bytes, what);
    // Matters where pointers are narrower than 64 bits: with 32 of them a size of 3 GB is refused
    // here, before the cast could cut it.
    if (bytes > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max())) {
        throw ConvertError(what + " holds more than this build can address");
    }
    return static_cast<size_t>(bytes);
}

std::unique_ptr<PixelReader> openPixelReader(Content content, std::FILE* in,
                                             image::GatherBudget& memory, Damage& damage) {
    const FormatRow& row = formatRow(content);
    if (row.reader.open == nullptr) return nullptr;
    return row.reader.open(in, memory, damage);
}

std::unique_ptr<BitRows> openRowReader(Content content, std::FILE* in, Threshold threshold,
                                       MemoryBudget& budget, image::GatherBudget& memory,
                                       Damage& damage, bool autoOrient) {
    // PNG is opened directly because its reader also takes the conversion's budget, which the
    // table's common open function has no parameter for.
    std::unique_ptr<PixelReader> pixels =
        content == Content::png ? std::make_unique<PngReader>(in, memory, damage, "", &budget)
                                : openPixelReader(content, in, memory, damage);
    if (pixels == nullptr) return nullptr;
    return std::make_unique<PreparedRows>(std::move(pixels), threshold,
                                          image::Upright{autoOrient, &memory});
}

std::string formatsRead() {
    std::vector<std::string> names;
    for (const FormatRow& row : formatTable()) {
        if (row.reader.built) names.emplace_back(row.listed);
    }
    return listed(names, " or ");
}

std::string notReadByThisBuild(Content content) {
    return std::string("a ") + formatRow(content).name +
           " file, which this build of xbm does not read (it reads " + formatsRead() + ")";
}

std::optional<Description> describeImage(Content content, std::FILE* in) {
    // Unrecognised content gives no description and no error; a known format that cannot be
    // described throws.
    if (content == Content::other) return std::nullopt;
    const FormatRow& row = formatRow(content);
    if (row.reader.describe == nullptr) throw ConvertError(notReadByThisBuild(content));
    return row.reader.describe(in);
}

}  // namespace xbmcli
