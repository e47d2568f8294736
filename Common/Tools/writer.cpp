// The XBM text the module writes: #define lines, the declaration, one line of entries per row.
#include <algorithm>
#include <array>
#include <cstring>

#include "Tools/Tools.h"
#include "Tools/bit_reverse.h"
#include "Tools/rows.h"
#include "kernel_guard.h"
#include "xbmfilter/filter.h"

namespace xbm {
namespace {

constexpr uint32_t kEntrySize = 7;  // " 0x%02x ,"
constexpr char kClosing[] = "}; \n";
constexpr uint32_t kClosingSize = 4;

// The entry text for each row byte, its bits already in file order, and one spare byte so that
// an entry can be stored as one eight-byte word where the next entry overwrites the spare.
constexpr std::array<std::array<char, kEntrySize + 1>, 256> kEntries = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<std::array<char, kEntrySize + 1>, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned v = kReversedByte[b];
        table[b] = {' ', '0', 'x', hex[v >> 4], hex[v & 15], ' ', ',', ' '};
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

}  // namespace

int32_t xbmWriteHeader(int32_t handle, const XbmHeader* header) {
    if (header == nullptr) return FLT_ERR_TEXT;
    Block work = allocateCleared(1, kWorkBufferSize, kToolsTag);
    if (!work) return FLT_ERR_NO_WORK_MEMORY;
    if (QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START) < 0) return FLT_ERR_SEEK;

    const char* name = header->name != nullptr ? header->name : "";
    Piece gathered(as<char>(work), kWorkBufferSize);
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
    bool fits = define("_width", header->width) && define("_height", header->height);
    if (fits && (header->xPos != 0 || header->yPos != 0)) {
        fits = define("_x_pos", header->xPos) && define("_y_pos", header->yPos);
    }
    fits = fits && append([&](Piece& p) {
               p.text("static unsigned char ").text(name).text("_bits[] = { ");
           });
    if (!fits) return FLT_ERR_TEXT;
    return writeAll(handle, gathered.data(), gathered.length());
}

int32_t xbmWriteRow(int32_t handle, const XbmHeader* header, const uint8_t* row, uint32_t rowBytes,
                    bool isLastRow) {
    if (header == nullptr) return FLT_ERR_TEXT;
    const uint8_t mask = header->invert != 0 ? 0xFF : 0x00;
    Block work = allocateCleared(kWorkBufferSize, 1, kToolsTag);
    if (!work) return FLT_ERR_NO_WORK_MEMORY;
    const int64_t count = bytesPerRow(header->width);
    // The bytes a row must hold are rounded down instead: below a width of -7 they wrap to near
    // 2^32, so that such a width is refused for any shorter row while no entry is written.
    const int64_t needed = count * 8 > static_cast<int64_t>(header->width) + 7 ? count - 1 : count;
    if (rowBytes < static_cast<uint32_t>(needed)) return FLT_ERR_BUFFER;
    if (count > 0 && row == nullptr) return FLT_ERR_BUFFER;

    char* buffer = as<char>(work);
    uint32_t length = 0;
    buffer[length++] = '\n';
    for (int64_t i = 0; i < count;) {
        if (kWorkBufferSize - length < kEntrySize) {
            if (writeAll(handle, buffer, length) != FLT_SUCCESS) return FLT_ERR_WRITE;
            length = 0;
        }
        // As many entries as the room left takes, without a test for each; all but the last
        // have room for the spare byte.
        const auto fit = static_cast<uint32_t>(
            std::min<int64_t>(count - i, (kWorkBufferSize - length) / kEntrySize));
        char* out = buffer + length;
        const uint8_t* in = row + i;
        for (uint32_t k = 0; k + 1 < fit; ++k) {
            std::memcpy(out + k * kEntrySize, kEntries[static_cast<uint8_t>(in[k] ^ mask)].data(),
                        kEntrySize + 1);
        }
        std::memcpy(out + (fit - 1) * kEntrySize,
                    kEntries[static_cast<uint8_t>(in[fit - 1] ^ mask)].data(), kEntrySize);
        i += fit;
        length += fit * kEntrySize;
    }
    if (isLastRow) {
        // The closing takes the place of the row's last byte: its final ',' (or the leading
        // line break of an empty row). There is always such a byte in the buffer.
        --length;
        if (kWorkBufferSize - length < kClosingSize) {
            if (writeAll(handle, buffer, length) != FLT_SUCCESS) return FLT_ERR_WRITE;
            length = 0;
        }
        std::memcpy(buffer + length, kClosing, kClosingSize);
        length += kClosingSize;
    }
    return writeAll(handle, buffer, length);
}

}  // namespace xbm
