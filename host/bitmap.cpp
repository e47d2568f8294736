// A Bitmap's storage: rows in blocks of about a megabyte, allocated as a load reaches them, so
// that a file that claims more rows than it holds costs only the rows that came. Row access is
// arithmetic on the storage the Bitmap points to: no allocation, no lock.
#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "load_limits.h"
#include "xbmbase/checked.h"
#include "xbmfilter/filterhost.h"

namespace xbmhost {
namespace {

// Pixels sit in a list of separately allocated blocks, so the life of a Bitmap has two stages.
// growing checks the size and lays out empty blocks; reach then allocates a block the first time
// one of its rows is needed, and complete does so for those left. row, pixel and setPixel only
// compute addresses, so the block they touch must have been reached first.
constexpr uint32_t kBitmapBlockBytes = uint32_t{1} << 20;

}  // namespace

struct Bitmap::Storage {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t rowBytes = 0;
    int32_t rowsPerBlock = 1;
    // An empty vector marks a block not reached yet.
    std::vector<std::vector<uint8_t>> blocks;  // rowsPerBlock rows each, the last maybe fewer

    // With 10485 rows per block, row 12000 is row 1515 of block 1.
    [[nodiscard]] uint8_t* row(int32_t index) {
        return blocks[static_cast<size_t>(index / rowsPerBlock)].data() +
               static_cast<size_t>(index % rowsPerBlock) * rowBytes;
    }
};

// The weights add up to 1000, so white stays 255; the division rounds down, and pure red gives 76.
// The top byte is ignored.
uint8_t greyOf(uint32_t color) {
    const uint32_t grey =
        (((color >> 16) & 0xFF) * 299 + ((color >> 8) & 0xFF) * 587 + (color & 0xFF) * 114) / 1000;
    return static_cast<uint8_t>(grey);
}

Bitmap::Bitmap() noexcept = default;

Bitmap Bitmap::growing(int32_t width, int32_t height) {
    const std::optional<uint64_t> bytes = limits::bitmapBytes(width, height);
    if (!bytes || !xbmbase::checkedSize(*bytes) || *bytes > limits::physicalMemory()) {
        throw std::bad_alloc();
    }
    Bitmap bitmap;
    bitmap.storage_ = std::make_unique<Storage>();
    Storage& storage = *bitmap.storage_;
    storage.width = width;
    storage.height = height;
    storage.rowBytes = rowBytesFor(width);
    // A width of 0 gives rows of 0 bytes, which must not become the divisor below.
    const uint32_t rowSize = std::max<uint32_t>(1, storage.rowBytes);
    // At least one row per block, even when a row is larger than a block, and no more than the
    // height. Rows of 100 bytes give 10485 per block, so a height of 25000 takes three blocks, the
    // last of 4030 rows.
    storage.rowsPerBlock = static_cast<int32_t>(std::clamp<uint32_t>(
        kBitmapBlockBytes / rowSize, 1, static_cast<uint32_t>(std::max(height, 1))));
    const int32_t blocks = height / storage.rowsPerBlock + (height % storage.rowsPerBlock != 0);
    storage.blocks.resize(static_cast<size_t>(blocks));
    return bitmap;
}

Bitmap::Bitmap(int32_t width, int32_t height) : Bitmap(growing(width, height)) { complete(); }

Bitmap::Bitmap(const Bitmap& other)
    : palette{other.palette[0], other.palette[1]},
      storage_(other.storage_ ? std::make_unique<Storage>(*other.storage_) : nullptr) {}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : palette{other.palette[0], other.palette[1]}, storage_(std::move(other.storage_)) {}

Bitmap& Bitmap::operator=(const Bitmap& other) {
    // The copy is made in full before the move, so a failed allocation leaves this Bitmap as it
    // was.
    if (this != &other) *this = Bitmap(other);
    return *this;
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    palette[0] = other.palette[0];
    palette[1] = other.palette[1];
    storage_ = std::move(other.storage_);
    return *this;
}

Bitmap::~Bitmap() = default;

int32_t Bitmap::width() const noexcept { return storage_ ? storage_->width : 0; }

int32_t Bitmap::height() const noexcept { return storage_ ? storage_->height : 0; }

uint32_t Bitmap::rowBytes() const noexcept { return storage_ ? storage_->rowBytes : 0; }

uint8_t* Bitmap::reach(int32_t index) {
    Storage& storage = *storage_;
    std::vector<uint8_t>& block = storage.blocks[static_cast<size_t>(index / storage.rowsPerBlock)];
    // Only an empty block is cleared, so reaching a later row of the same block keeps the pixels
    // already written.
    if (block.empty()) {
        const int32_t first = index - index % storage.rowsPerBlock;
        const int32_t rows = std::min(storage.rowsPerBlock, storage.height - first);
        // Within the bitmap's bytes, which fit in size_t.
        block.assign(static_cast<size_t>(rows) * storage.rowBytes, 0);
    }
    return storage.row(index);
}

// One row per block is enough, as reach allocates the block whole.
void Bitmap::complete() {
    if (!storage_) return;
    for (int32_t first = 0; first < storage_->height; first += storage_->rowsPerBlock) {
        (void)reach(first);
    }
}

uint8_t* Bitmap::row(int32_t index) { return storage_->row(index); }

const uint8_t* Bitmap::row(int32_t index) const { return storage_->row(index); }

bool Bitmap::pixel(int32_t x, int32_t y) const {
    // For x = 10 this is byte 1, shifted right by 5.
    return ((storage_->row(y)[x / 8] >> (7 - x % 8)) & 1) != 0;
}

void Bitmap::setPixel(int32_t x, int32_t y, bool value) {
    uint8_t& byte = storage_->row(y)[x / 8];
    const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
    byte = value ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

}  // namespace xbmhost
