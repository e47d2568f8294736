// Rows that a producer pushes, pulled one at a time instead: for a decoder that will only
// hand its rows over (the filter module's load), feeding a consumer that will only ask for
// them (the module's save).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "prepare/pixels.h"
#include "rows/memory.h"
#include "rows/rows.h"

namespace xbmcli {

// The producer runs on a thread of its own and fills a small queue (16 KiB of rows, at least
// one), so that the two threads wait for each other once per queueful rather than once per
// row. What the producer throws, read() throws once the rows before it are taken. When no
// thread can be started (a limit on threads or on address space), the first read() runs the
// producer instead and keeps every row it delivers: the same rows, in more memory, which the
// constructor reserves of `memory` (it must outlive the reader) for the whole image.
class PushedReader : public BitRows {
public:
    // Writes every row to `out`, which it does not finish.
    using Producer = std::function<void(RowWriter& out)>;

    // `what` names the image in the words of read() past its end: "XBM file". Throws
    // ConvertError when no thread can be started and the budget refuses the image.
    PushedReader(int32_t width, int32_t height, const char* what, Producer producer,
                 image::GatherBudget& memory);
    // Stops the producer (its next push throws) and waits for it.
    ~PushedReader() override;
    PushedReader(const PushedReader&) = delete;
    PushedReader& operator=(const PushedReader&) = delete;

    // The sizes given, which are at least 1.
    [[nodiscard]] uint32_t width() const override { return static_cast<uint32_t>(width_); }
    [[nodiscard]] uint32_t height() const override { return static_cast<uint32_t>(height_); }
    void read(uint8_t* row) override;

private:
    void push(const uint8_t* row);
    void run() noexcept;
    void readGathered(uint8_t* row);

    int32_t width_;
    int32_t height_;
    std::string what_;
    Producer producer_;
    size_t rowSize_;
    size_t capacity_;  // rows
    std::vector<uint8_t> queue_;
    size_t head_ = 0;
    size_t count_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool cancelled_ = false;
    std::exception_ptr failure_;
    // Without a thread: the rows the producer delivered, and how many of them were taken.
    std::optional<RowStore> gathered_;
    uint64_t taken_ = 0;
    std::thread thread_;  // started last, once everything it uses is in place
};

}  // namespace xbmcli
