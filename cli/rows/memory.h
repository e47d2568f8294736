// Memory held for images beyond the rows in flight: the budget that bounds it across every
// file a command converts at once, and the store that gathered rows are kept in, which grows
// with the rows that arrive rather than with the size a header claims.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prepare/pixels.h"

namespace xbmcli {

// "4 GiB", "1.5 MiB (1572864 bytes)", "600 bytes": exact bytes where the unit rounds.
[[nodiscard]] std::string bytesInWords(uint64_t bytes);

// Shared by every file converted at once. A reader claims what its image may need, as the
// file's header tells it, before it holds any of it. A claim larger than the whole budget
// fails at once; one that does not fit beside the claims of other files waits until they are
// given back. So a file converts or fails alike whatever the number of files converted beside
// it, and no two claims wait for each other, as long as a conversion holds one claim at most.
class MemoryBudget {
public:
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();

    private:
        friend class MemoryBudget;
        Claim(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void giveBack() noexcept;

        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The host's default: a quarter of this machine's memory, less where the address space or
    // a resource limit is smaller.
    [[nodiscard]] static uint64_t defaultLimit();
    // A budget of the default limit, for callers that were given none.
    [[nodiscard]] static MemoryBudget& standard();

    [[nodiscard]] uint64_t limit() const { return limit_; }
    // Throws ConvertError, naming the limit, when `bytes` is more than the whole budget;
    // `what` begins the message: "an interlaced PNG image of 9 x 9 pixels".
    void check(uint64_t bytes, const std::string& what) const;
    // Waits until `bytes` fit beside the other claims; throws as check() does.
    [[nodiscard]] Claim claim(uint64_t bytes, const std::string& what);

private:
    void giveBack(uint64_t bytes) noexcept;

    uint64_t limit_;
    uint64_t claimed_ = 0;
    std::mutex mutex_;
    std::condition_variable givenBack_;
};

// What one conversion holds of the budget, as one claim however many of its readers and stages
// gather: each adds what it needs before any of the conversion's gathered memory is held (as
// its reader or stage is made), and the claim is given back and the sum claimed again. So a
// conversion that waits holds nothing of the budget, and no two conversions wait for each
// other. A sum larger than the whole budget fails at once, keeping what was claimed.
class ConversionMemory final : public image::GatherBudget {
public:
    explicit ConversionMemory(MemoryBudget& budget) : budget_(budget) {}

    // Throws ConvertError as MemoryBudget::claim does.
    void reserve(uint64_t bytes, const std::string& what) override;
    [[nodiscard]] uint64_t held() const { return held_; }

private:
    MemoryBudget& budget_;
    uint64_t held_ = 0;
    MemoryBudget::Claim claim_;
};

// Rows of one size, appended in order and kept in blocks of about 1 MiB, each allocated when
// its first row arrives and cleared: memory follows the rows delivered, and no block moves
// once written, so a row's address stays valid.
class RowStore {
public:
    // At most `capacity` rows of `rowSize` bytes; a block never holds more rows than remain.
    RowStore(size_t rowSize, uint64_t capacity);

    [[nodiscard]] uint64_t count() const { return count_; }
    [[nodiscard]] size_t rowSize() const { return rowSize_; }
    // The next row, all zero. Throws ConvertError past the capacity, std::bad_alloc.
    [[nodiscard]] uint8_t* append();
    // A row appended before (index < count()).
    [[nodiscard]] const uint8_t* at(uint64_t index) const;

private:
    size_t rowSize_;
    uint64_t capacity_;
    size_t rowsPerBlock_;
    uint64_t count_ = 0;
    std::vector<std::vector<uint8_t>> blocks_;
};

// Bytes of an image gathered whole and written out of order (interlaced rows, runs that skip,
// a library's whole picture), all zero at first. They are taken of the system untouched, as
// zero pages it gives only where they are written, so a file that claims much and delivers
// little costs what it delivers; the claim is still what the budget bounds.
class ZeroedBytes {
public:
    ZeroedBytes() = default;
    // Throws std::bad_alloc.
    explicit ZeroedBytes(size_t size);

    [[nodiscard]] uint8_t* data() { return bytes_.get(); }
    [[nodiscard]] const uint8_t* data() const { return bytes_.get(); }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

private:
    struct Free {
        void operator()(uint8_t* bytes) const noexcept { std::free(bytes); }
    };
    std::unique_ptr<uint8_t, Free> bytes_;
    size_t size_ = 0;
};

}  // namespace xbmcli
