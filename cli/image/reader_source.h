// Rows from a reader handed to the filter module's save, which asks for them.
#pragma once

#include <cstdint>

#include "image/rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

// What the reader throws stops the save, and the save's Status carries its words.
class ReaderSource : public xbmhost::RowSource {
public:
    explicit ReaderSource(RowReader& reader) : reader_(reader) {}
    [[nodiscard]] int32_t width() const override { return reader_.width(); }
    [[nodiscard]] int32_t height() const override { return reader_.height(); }
    // Our rows have 1 for black, so value 0 is white.
    [[nodiscard]] uint8_t greyOfZero() const override { return 255; }
    bool fill(int32_t index, uint8_t* row) override {
        if (index != next_) throw ConvertError("the rows were asked for out of order");
        reader_.read(row);
        ++next_;
        return true;
    }

private:
    RowReader& reader_;
    int32_t next_ = 0;
};

}  // namespace xbmcli
