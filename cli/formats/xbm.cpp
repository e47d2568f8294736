#include "formats/xbm.h"

#include <optional>
#include <utility>
#include <vector>

#include "formats/xbm_diagnosis.h"
#include "image/normalise.h"
#include "image/pushed_reader.h"
#include "image/reader_source.h"

namespace xbmcli {
namespace {

constexpr const char* kChanged = "the file changed while it was read";

}  // namespace

void streamXbm(const xbmhost::Module& module, const std::string& path,
               const xbmhost::ImageInfo& probed, RowWriter& out) {
    xbmhost::ImageInfo info = probed;
    const int32_t width = probed.width;
    const int32_t height = probed.height;
    std::vector<uint8_t> row(rowBufferSize(rowBytes(width), 1, width));
    std::optional<RowNormaliser> normaliser;
    int32_t rows = 0;
    // The writer's room: rows made there are counted to it a block at a time. A writer that
    // offers none is not asked again.
    const uint32_t stride = rowBytes(width);
    uint8_t* at = nullptr;
    size_t room = 0;
    size_t made = 0;
    bool offered = true;
    const xbmhost::RowSink sink = [&](const uint8_t* data, int32_t, uint32_t bytes) {
        if (bytes != row.size()) throw ConvertError(kChanged);
        // The module's palette is known from the first row on.
        if (!normaliser) normaliser.emplace(width, info);
        if (room == 0 && offered) {
            out.made(std::exchange(made, 0));
            at = out.rowsRoom(room);
            offered = at != nullptr;
        }
        if (at != nullptr) {
            normaliser->apply(data, at);
            at += stride;
            --room;
            ++made;
        } else {
            normaliser->apply(data, row.data());
            out.write(row.data());
        }
        ++rows;
        return int32_t{FLT_SUCCESS};
    };
    const xbmhost::Status status = module.streamProbed(path, info, sink);
    out.made(made);
    if (!status.ok()) throw ConvertError(explainXbmRefusal(path, status, XbmStep::load).message);
    if (rows != height) throw ConvertError(kChanged);
}

void streamXbm(const xbmhost::Module& module, const std::string& path,
               const xbmhost::ImageInfo& probed, const RowFn& fn) {
    struct ToFn final : RowWriter {
        const RowFn& fn;
        explicit ToFn(const RowFn& f) : fn(f) {}
        void write(const uint8_t* row) override { fn(row); }
        void finish() override {}
    } out(fn);
    streamXbm(module, path, probed, out);
}

std::unique_ptr<RowReader> xbmReader(const xbmhost::Module& module, const std::string& path,
                                     const xbmhost::ImageInfo& probed,
                                     image::GatherBudget& memory) {
    return std::make_unique<PushedReader>(
        probed.width, probed.height, "XBM file",
        [&module, path, probed](const RowFn& push) { streamXbm(module, path, probed, push); },
        memory);
}

void saveXbm(const xbmhost::Module& module, const std::string& path, RowReader& rows) {
    ReaderSource source(rows);
    const xbmhost::Status saved = module.save(path, source);
    if (!saved.ok()) throw ConvertError(saved.message);
}

}  // namespace xbmcli
