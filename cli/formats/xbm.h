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

// The program's own kernel handle on an XBM file, from its probe to the end of its load: a
// refusal is explained from this open, and the file opened no more often than when it converts.
class XbmOpen {
public:
    // Opens the file for reading; open() says whether that worked.
    explicit XbmOpen(const std::string& path);
    // A kernel handle the caller had, which this then closes.
    explicit XbmOpen(int32_t handle) : handle_(handle) {}
    ~XbmOpen() { close(); }
    XbmOpen(const XbmOpen&) = delete;
    XbmOpen& operator=(const XbmOpen&) = delete;

    [[nodiscard]] bool open() const { return handle_ >= 0; }
    [[nodiscard]] int32_t handle() const { return handle_; }
    void close() noexcept;

private:
    int32_t handle_ = -1;
};

// Hands every row of an XBM file that the module probed as `probed` to a writer (not
// finished), first to last, on this thread, without probing it again, made in the writer's own
// room where it has some: a narrow image is mostly the handing over of its rows. Throws
// ConvertError, with the words of what the writer threw when that stopped it.
// `held`, when given and open, is the probe's open: a refusal is explained from it, and it is
// closed when the load ends.
void streamXbm(const xbmhost::Module& module, const std::string& path,
               const xbmhost::ImageInfo& probed, RowWriter& out, XbmOpen* held = nullptr);

// The same rows pulled one at a time: the module's load runs on a thread of its own, or, when
// none can be started, gathers the rows first under `memory`, which must outlive the reader.
[[nodiscard]] std::unique_ptr<BitRows> xbmReader(const xbmhost::Module& module,
                                                 const std::string& path,
                                                 const xbmhost::ImageInfo& probed,
                                                 image::GatherBudget& memory,
                                                 std::shared_ptr<XbmOpen> held = nullptr);

// Writes an XBM file of the reader's rows, named after the path's last component. Throws
// ConvertError.
void saveXbm(const xbmhost::Module& module, const std::string& path, BitRows& rows);
// The same into a file made without a name and held (StagedOutput::unnamedFile()), which the
// module's open of `path` is served from: `path` gives the identifiers only.
void saveXbmInto(const xbmhost::Module& module, const std::string& path, std::intptr_t file,
                 BitRows& rows);

}  // namespace xbmcli
