/*
 * Bounds the memory that conversions gather images in, and stores the gathered rows.
 * ConversionMemory folds the needs of one conversion into a single claim on the shared
 * MemoryBudget; claim() sleeps until the sum fits beside the others, and dropping a Claim wakes
 * the sleepers. RowStore and ZeroedBytes hold the bytes but know nothing of the budget, so a
 * caller reserves before it fills them.
 */
#include "rows/memory.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "rows/rows.h"
#include "xbmbase/checked.h"
#include "xbmfilter/filterhost.h"

namespace xbmcli {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

std::string bytesInWords(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    size_t unit = 0;
    uint64_t size = 1024;  // of kUnits[unit]
    // For 1572864 the loop stops at MiB, as 1572864 / 1048576 is 1; the rest of 524288 gives the
    // digit 5.
    while (unit + 1 < std::size(kUnits) && bytes / size >= 1024) {
        size *= 1024;
        ++unit;
    }
    const uint64_t whole = bytes / size;
    const uint64_t rest = bytes % size;
    std::string words = std::to_string(whole);
    if (rest != 0) {
        words += '.';
        words += std::to_string(rest * 10 / size);  // rest < size <= 2^60
    }
    words += ' ';
    words += kUnits[unit];
    if (rest != 0) {
        words += " (";
        words += std::to_string(bytes);
        words += " bytes)";
    }
    return words;
}

MemoryBudget::Claim::Claim(Claim&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Claim& MemoryBudget::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // Overwriting the fields without this would leave the old bytes counted in their budget
        // for good.
        giveBack();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryBudget::Claim::~Claim() { giveBack(); }

void MemoryBudget::Claim::giveBack() noexcept {
    if (budget_ != nullptr) budget_->giveBack(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

uint64_t MemoryBudget::defaultLimit() { return xbmhost::Limits::defaults().maxBytes; }

MemoryBudget& MemoryBudget::standard() {
    static MemoryBudget budget(defaultLimit());
    return budget;
}

void MemoryBudget::check(uint64_t bytes, const std::string& what) const {
    if (bytes <= limit_) return;
    throw ConvertError(what + " needs " + bytesInWords(bytes) +
                       " of memory, more than the limit of " + bytesInWords(limit_) +
                       " (--max-memory)");
}

MemoryBudget::Claim MemoryBudget::claim(uint64_t bytes, const std::string& what) {
    check(bytes, what);
    std::unique_lock<std::mutex> lock(mutex_);
    // Within the limit, so the wait ends once the other claims are given back.
    givenBack_.wait(lock, [&] { return bytes <= limit_ - claimed_; });
    // The wait ended with the lock held, so claimed_ stays within limit_ and the subtraction in
    // the predicate cannot wrap.
    claimed_ += bytes;
    return Claim(this, bytes);
}

void MemoryBudget::giveBack(uint64_t bytes) noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        claimed_ -= bytes;
    }
    // Waiters want different amounts, so all of them are woken to test again.
    givenBack_.notify_all();
}

void ConversionMemory::reserve(uint64_t bytes, const std::string& what) {
    const std::optional<uint64_t> total = xbmbase::checkedAdd(held_, bytes);
    if (!total) throw ConvertError(what + " is larger than xbm converts");
    const std::string words =
        held_ == 0 ? what
                   : what + ", on top of " + bytesInWords(held_) + " held for its file already,";
    // Checked while the old claim still stands: a sum over the limit throws with nothing changed.
    budget_.check(*total, words);
    // Given back first, or the conversion could wait for its own bytes: holding 3 of 4 and adding
    // 1, it claims 4.
    claim_ = MemoryBudget::Claim();
    held_ = 0;
    claim_ = budget_.claim(*total, words);
    held_ = *total;
}

RowStore::RowStore(size_t rowSize, uint64_t capacity)
    : rowSize_(rowSize),
      capacity_(capacity),
      rowsPerBlock_(std::max<size_t>(1, kBlockBytes / std::max<size_t>(1, rowSize))) {}

uint8_t* RowStore::append() {
    if (count_ >= capacity_) throw ConvertError("more rows than the image holds");
    const auto offset = static_cast<size_t>(count_ % rowsPerBlock_);
    if (offset == 0) {
        // Rows of 100 bytes go 10485 to a block; with a capacity of 10500 the second block is cut
        // to 15.
        const uint64_t rows = std::min<uint64_t>(rowsPerBlock_, capacity_ - count_);
        // rows <= rowsPerBlock_, so the block is at most kBlockBytes or one row.
        blocks_.emplace_back(static_cast<size_t>(rows) * rowSize_, uint8_t{0});
    }
    uint8_t* row = blocks_.back().data() + offset * rowSize_;
    // Counted last, so a failed allocation leaves the store as it was.
    ++count_;
    return row;
}

ZeroedBytes::ZeroedBytes(size_t size) : size_(size) {
    // calloc(0) may return null, which the test below would take for exhausted memory.
    if (size == 0) return;
    // calloc, unlike a cleared vector, leaves pages fresh from the system unwritten.
    bytes_.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (bytes_ == nullptr) throw std::bad_alloc();
}

const uint8_t* RowStore::at(uint64_t index) const {
    if (index >= count_) throw ConvertError("a row was asked for before it arrived");
    const auto block = static_cast<size_t>(index / rowsPerBlock_);
    const auto offset = static_cast<size_t>(index % rowsPerBlock_);
    return blocks_[block].data() + offset * rowSize_;
}

}  // namespace xbmcli
