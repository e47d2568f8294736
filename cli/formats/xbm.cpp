#include "formats/xbm.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/xbm_diagnosis.h"
#include "rows/normalise.h"
#include "rows/pushed_reader.h"
#include "rows/reader_source.h"
#include "xbmbase/utf.h"
#include "xbmfilter/quarnel.h"

namespace xbmcli {
namespace {

constexpr const char* kChanged = "the file changed while it was read";

// The module saves into a scratch file of ours, whose name means nothing to the user: a failure
// of the file system there is the output's, and is said so, with the system's reason kept.
std::string aboutTheOutput(const xbmhost::Status& saved) {
    const bool fileSystem = saved.code == FLT_ERR_OPEN || saved.code == FLT_ERR_READ ||
                            saved.code == FLT_ERR_WRITE || saved.code == FLT_ERR_SEEK;
    // The words, as far as the reason or the code's name, are the module's: a callback's own
    // words (the reader's failure) are left as they are.
    const size_t end = std::min(saved.message.find(": "), saved.message.find(" ("));
    const size_t file = saved.message.find("the file");
    if (!fileSystem || file == std::string::npos || file > end) return saved.message;
    return std::string(saved.message)
        .replace(file, std::string_view("the file").size(), "the output");
}

// The module's rows, normalised, into the writer: made in the writer's own room where it
// offers some, a block of rows at a time, else through a row of our own. The state is the
// sink's own, not the caller's locals, so a row of a narrow image costs a few instructions.
class XbmRowSink {
public:
    XbmRowSink(int32_t width, xbmhost::ImageInfo& info, RowWriter& out)
        : width_(width),
          info_(info),
          out_(out),
          stride_(rowBytes(width)),
          row_(rowBufferSize(stride_, 1, width)) {}

    int32_t operator()(const uint8_t* data, uint32_t bytes) {
        if (room_ != 0 && bytes == row_.size()) {
            normaliser_->apply(data, at_);
            at_ += stride_;
            --room_;
            ++made_;
            return FLT_SUCCESS;
        }
        return slow(data, bytes);
    }

    // A block of rows, each as above: the room's rows are made without a call each.
    int32_t operator()(const uint8_t* data, int32_t count, uint32_t bytes) {
        const auto rows = static_cast<size_t>(count);
        if (room_ >= rows && bytes == row_.size() && bytes == stride_) {
            normaliser_->applyRows(data, at_, rows);
            at_ += rows * stride_;
            room_ -= rows;
            made_ += rows;
            return FLT_SUCCESS;
        }
        for (int32_t k = 0; k < count; ++k, data += bytes) {
            const int32_t rc = (*this)(data, bytes);
            if (rc != FLT_SUCCESS) return rc;
        }
        return FLT_SUCCESS;
    }

    // The rows made in the writer's room, told to it; the count of all rows.
    int32_t finish() {
        madeBefore_ += static_cast<int32_t>(made_);
        out_.made(std::exchange(made_, 0));
        return rows_ + madeBefore_;
    }

private:
    int32_t slow(const uint8_t* data, uint32_t bytes) {
        if (bytes != row_.size()) throw ConvertError(kChanged);
        // The module's palette is known from the first row on.
        if (!normaliser_) normaliser_.emplace(width_, info_);
        if (offered_) {
            madeBefore_ += static_cast<int32_t>(made_);
            out_.made(std::exchange(made_, 0));
            at_ = out_.rowsRoom(room_);
            // A writer that offers no room is not asked again.
            offered_ = at_ != nullptr;
            if (offered_ && room_ != 0) return (*this)(data, bytes);
            room_ = 0;
        }
        normaliser_->apply(data, row_.data());
        out_.write(row_.data());
        ++rows_;
        return FLT_SUCCESS;
    }

    int32_t width_;
    xbmhost::ImageInfo& info_;  // the module sets its palette before the first row
    RowWriter& out_;
    uint32_t stride_;
    std::vector<uint8_t> row_;
    std::optional<RowNormaliser> normaliser_;
    uint8_t* at_ = nullptr;
    size_t room_ = 0;
    size_t made_ = 0;
    bool offered_ = true;
    int32_t rows_ = 0;        // written through our own row
    int32_t madeBefore_ = 0;  // made in rooms told already
};

}  // namespace

XbmOpen::XbmOpen(const std::string& path) {
    const std::u16string name = xbmbase::toUtf16(path);
    handle_ = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
}

void XbmOpen::close() noexcept {
    if (handle_ >= 0) QuarnelClose(handle_);
    handle_ = -1;
}

void streamXbm(const xbmhost::Module& module, const std::string& path,
               const xbmhost::ImageInfo& probed, RowWriter& out, XbmOpen* held) {
    xbmhost::ImageInfo info = probed;
    XbmRowSink rows(probed.width, info, out);
    const xbmhost::RowBlockSink sink = [&rows](const uint8_t* data, int32_t, int32_t count,
                                               uint32_t bytes) { return rows(data, count, bytes); };
    const bool open = held != nullptr && held->open();
    const xbmhost::Status status =
        module.streamBlocks(path, info, sink, open ? held->handle() : -1);
    const int32_t count = rows.finish();
    if (!status.ok()) {
        const xbmhost::Status told = open ? explainXbmRefusal(held->handle(), status, XbmStep::load)
                                          : explainXbmRefusal(path, status, XbmStep::load);
        if (held != nullptr) held->close();
        throw ConvertError(told.message);
    }
    if (held != nullptr) held->close();
    if (count != probed.height) throw ConvertError(kChanged);
}

std::unique_ptr<BitRows> xbmReader(const xbmhost::Module& module, const std::string& path,
                                   const xbmhost::ImageInfo& probed, image::GatherBudget& memory,
                                   std::shared_ptr<XbmOpen> held) {
    return std::make_unique<PushedReader>(
        probed.width, probed.height, "XBM file",
        [&module, path, probed, held](RowWriter& out) {
            streamXbm(module, path, probed, out, held.get());
        },
        memory);
}

void saveXbm(const xbmhost::Module& module, const std::string& path, BitRows& rows) {
    ReaderSource source(rows);
    const xbmhost::Status saved = module.save(path, source);
    if (!saved.ok()) throw ConvertError(aboutTheOutput(saved));
}

void saveXbmInto(const xbmhost::Module& module, const std::string& path, std::intptr_t file,
                 BitRows& rows) {
    ReaderSource source(rows);
    const xbmhost::Status saved = module.saveInto(path, file, source);
    if (!saved.ok()) throw ConvertError(aboutTheOutput(saved));
}

}  // namespace xbmcli
