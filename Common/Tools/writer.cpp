// The XBM text the module writes: #define lines, the declaration, one line of entries per row.
#include <algorithm>
#include <array>
#include <cstring>

#include "Tools/Tools.h"
#include "Tools/entry.h"
#include "Tools/rows.h"
#include "Tools/text_out.h"
#include "xbmfilter/filter.h"
#include "xbmfilter/quarnel.h"

namespace xbm {
namespace {

constexpr uint32_t kEntrySize = 7;  // " 0x%02x ,"
constexpr char kClosing[] = "}; \n";
constexpr uint32_t kClosingSize = 4;

// The entry text for each row byte, its bits already in file order, and one spare byte so that
// an entry can be stored as one eight-byte word where the next entry overwrites the spare.
constexpr std::array<std::array<char, kEntrySize + 1>, 256> kEntries = [] {
    std::array<std::array<char, kEntrySize + 1>, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const std::array<char, 4> digits = entryDigits(static_cast<uint8_t>(b));
        table[b] = {' ', digits[0], digits[1], digits[2], digits[3], ' ', ',', ' '};
    }
    return table;
}();

// A bounded piece of text: appending past its capacity marks it as overflowed.
class Piece {
public:
    Piece(char* buffer, uint32_t capacity) : buffer_(buffer), capacity_(capacity) {}

    Piece& text(const char* s) {
        const size_t n = std::strlen(s);
        if (n > capacity_ - length_) {
            overflow_ = true;
            return *this;
        }
        std::memcpy(buffer_ + length_, s, n);
        length_ += static_cast<uint32_t>(n);
        return *this;
    }

    Piece& number(int32_t value) {
        char digits[12];
        char* p = digits + sizeof digits;
        *--p = 0;
        // Work on the magnitude in unsigned arithmetic so that INT32_MIN is no special case.
        uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) *--p = '-';
        return text(p);
    }

    [[nodiscard]] bool overflowed() const { return overflow_; }
    [[nodiscard]] uint32_t length() const { return length_; }
    [[nodiscard]] const char* data() const { return buffer_; }

private:
    char* buffer_;
    uint32_t capacity_;
    uint32_t length_ = 0;
    bool overflow_ = false;
};

int32_t writeAll(int32_t handle, const void* data, uint32_t count) {
    const int32_t written = QuarnelWrite(handle, data, count);
    return written == static_cast<int32_t>(count) ? FLT_SUCCESS : FLT_ERR_WRITE;
}

// The header text into the 1024 bytes at out; FLT_ERR_TEXT when it does not fit.
int32_t formatHeader(const XbmHeader& header, char* out, uint32_t& length) {
    const char* name = header.name != nullptr ? header.name : "";
    Piece gathered(out, kWorkBufferSize);
    char pieceBuffer[kTextPieceSize] = {};
    // Every piece must fit the formatting buffer with its terminator, as it would in C.
    const auto append = [&](auto&& build) {
        Piece piece(pieceBuffer, kTextPieceSize - 1);
        build(piece);
        if (piece.overflowed()) return false;
        pieceBuffer[piece.length()] = 0;
        gathered.text(pieceBuffer);
        return !gathered.overflowed();
    };
    const auto define = [&](const char* suffix, int32_t value) {
        return append([&](Piece& p) {
            p.text("#define ").text(name).text(suffix).text(" ").number(value).text(" \n");
        });
    };
    bool fits = define("_width", header.width) && define("_height", header.height);
    if (fits && (header.xPos != 0 || header.yPos != 0)) {
        fits = define("_x_pos", header.xPos) && define("_y_pos", header.yPos);
    }
    fits = fits && append([&](Piece& p) {
               p.text("static unsigned char ").text(name).text("_bits[] = { ");
           });
    if (!fits) return FLT_ERR_TEXT;
    length = gathered.length();
    return FLT_SUCCESS;
}

// The entries of fit row bytes at out, 7 bytes each; all but the last also store the spare
// byte, which the next one overwrites.
void formatEntries(char* out, const uint8_t* in, uint32_t fit, uint8_t mask) {
    for (uint32_t k = 0; k + 1 < fit; ++k) {
        std::memcpy(out + k * kEntrySize, kEntries[static_cast<uint8_t>(in[k] ^ mask)].data(),
                    kEntrySize + 1);
    }
    std::memcpy(out + (fit - 1) * kEntrySize,
                kEntries[static_cast<uint8_t>(in[fit - 1] ^ mask)].data(), kEntrySize);
}

// The bytes a row must hold are rounded down: below a width of -7 they wrap to near 2^32, so
// that such a width is refused for any shorter row while no entry is written.
bool rowTooShort(int32_t width, uint32_t rowBytes) {
    const int64_t count = bytesPerRow(width);
    const int64_t needed = count * 8 > static_cast<int64_t>(width) + 7 ? count - 1 : count;
    return rowBytes < static_cast<uint32_t>(needed);
}

}  // namespace

int64_t TextOut::sizeOf(int32_t width, int32_t rows) {
    if (width < 0 || rows <= 0) return kWorkBufferSize;
    const int64_t row = 1 + bytesPerRow(width) * kEntrySize;
    return kWorkBufferSize + row * rows + kClosingSize;
}

int32_t TextOut::header(const XbmHeader& header) {
    // The header comes first, into a block that always has room for it.
    uint32_t length = 0;
    const int32_t rc = formatHeader(header, block_ + length_, length);
    if (rc != FLT_SUCCESS) return rc;
    length_ += length;
    return FLT_SUCCESS;
}

int32_t TextOut::room(uint32_t size) {
    if (capacity_ - length_ >= size) return FLT_SUCCESS;
    return flush();
}

int32_t TextOut::flush() {
    const uint32_t length = length_;
    length_ = 0;
    if (length == 0) return FLT_SUCCESS;
    return writeAll(handle_, block_, length);
}

int32_t TextOut::row(const XbmHeader& header, const uint8_t* row, uint32_t rowBytes,
                     bool isLastRow) {
    const uint8_t mask = header.invert != 0 ? 0xFF : 0x00;
    const int64_t count = bytesPerRow(header.width);
    if (rowTooShort(header.width, rowBytes)) return FLT_ERR_BUFFER;
    if (count > 0 && row == nullptr) return FLT_ERR_BUFFER;

    // The usual row: its line break and entries fit the room left, so nothing needs dividing
    // up and no room is asked for again.
    if (!isLastRow && count > 0 &&
        static_cast<uint64_t>(count) * kEntrySize + 1 <= capacity_ - length_) {
        block_[length_] = '\n';
        const auto n = static_cast<uint32_t>(count);
        formatEntries(block_ + length_ + 1, row, n, mask);
        length_ += 1 + n * kEntrySize;
        return FLT_SUCCESS;
    }

    // A write is made only when the next piece finds no room, so the last byte appended is
    // always still in the block: the closing can take its place.
    int32_t rc = room(1);
    if (rc != FLT_SUCCESS) return rc;
    block_[length_++] = '\n';
    for (int64_t i = 0; i < count;) {
        rc = room(kEntrySize);
        if (rc != FLT_SUCCESS) return rc;
        const auto fit =
            static_cast<uint32_t>(std::min<int64_t>(count - i, (capacity_ - length_) / kEntrySize));
        formatEntries(block_ + length_, row + i, fit, mask);
        i += fit;
        length_ += fit * kEntrySize;
    }
    if (isLastRow) {
        --length_;
        if (capacity_ - length_ < kClosingSize) {
            rc = flush();
            if (rc != FLT_SUCCESS) return rc;
        }
        std::memcpy(block_ + length_, kClosing, kClosingSize);
        length_ += kClosingSize;
    }
    return FLT_SUCCESS;
}

}  // namespace xbm
