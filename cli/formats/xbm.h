// XBM files, read and written through the filter module: rows come out made 1 for black
// whatever the file's palette, and a file is written from the rows of any reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "prepare/pixels.h"
#include "rows/rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

// Hands every row of an XBM file that the module probed as `probed` to a writer (not
// finished), first to last, on this thread, without probing it again, made in the writer's own
// room where it has some: a narrow image is mostly the handing over of its rows. Throws
// ConvertError, with the words of what the writer threw when that stopped it.
void streamXbm(const xbmhost::Module& module, const std::string& path,
               const xbmhost::ImageInfo& probed, RowWriter& out);

// The same rows pulled one at a time: the module's load runs on a thread of its own, or, when
// none can be started, gathers the rows first under `memory`, which must outlive the reader.
[[nodiscard]] std::unique_ptr<BitRows> xbmReader(const xbmhost::Module& module,
                                                 const std::string& path,
                                                 const xbmhost::ImageInfo& probed,
                                                 image::GatherBudget& memory);

// Writes an XBM file of the reader's rows, named after the path's last component. Throws
// ConvertError.
void saveXbm(const xbmhost::Module& module, const std::string& path, BitRows& rows);

}  // namespace xbmcli
