// Rows from a reader handed to the filter module's save, which asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows/rows.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {

// What the reader throws stops the save, and the save's Status carries its words.
class ReaderSource : public xbmhost::RowSource {
public:
    explicit ReaderSource(BitRows& reader)
        : reader_(reader), bytes_(bitRowBytes(reader.width())), holds_(reader.holds()) {}
    // The host's signed sizes hold every side of ours, at most kMaxSide.
    [[nodiscard]] int32_t width() const override { return static_cast<int32_t>(reader_.width()); }
    [[nodiscard]] int32_t height() const override { return static_cast<int32_t>(reader_.height()); }
    // Our rows have 1 for black, so value 0 is white.
    [[nodiscard]] uint8_t greyOfZero() const override { return 255; }
    // The rows held come without a call; the rest, and a row out of order, take the long way.
    bool fill(int32_t index, uint8_t* row) override {
        if (held_ == 0 || index != next_) return ask(index, row);
        copyHeld(row);
        ++next_;
        return true;
    }

private:
    bool ask(int32_t index, uint8_t* row);
    void copyHeld(uint8_t* row) {
        // A call to copy one byte would cost more than the copy.
        if (bytes_ == 1) {
            *row = *at_;
        } else {
            std::memcpy(row, at_, bytes_);
        }
        at_ += bytes_;
        --held_;
    }

    BitRows& reader_;
    int32_t next_ = 0;
    size_t bytes_;
    bool holds_;
    // Rows the reader holds, not yet asked for.
    const uint8_t* at_ = nullptr;
    size_t held_ = 0;
};

}  // namespace xbmcli
