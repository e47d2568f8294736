/*
 * Turns a producer that pushes rows into a reader that is asked for them, through a ring of rows
 * shared by two threads. run() calls the producer on the second thread, whose rows reach push(),
 * while read() takes them out; both wait on changed_ under mutex_. Without a thread, the first
 * read() runs the producer to its end and serves the rows from gathered_.
 */
#include "rows/pushed_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace xbmcli {
namespace {

constexpr size_t kQueueBytes = size_t{16} << 10;

// The producer's rows, each to `take`.
template <typename Take>
class Taking final : public RowWriter {
public:
    explicit Taking(Take take) : take_(take) {}
    void write(const uint8_t* row) override { take_(row); }
    void finish() override {}

private:
    Take take_;
};

}  // namespace

// A row of 100 bytes gives a ring of 163 rows, or fewer if the image is lower; a row wider than
// kQueueBytes still gets one slot.
PushedReader::PushedReader(int32_t width, int32_t height, const char* what, Producer producer,
                           image::GatherBudget& memory)
    : width_(width),
      height_(height),
      what_(what),
      producer_(std::move(producer)),
      rowSize_(rowBytes(width)),
      capacity_(std::max<size_t>(1, std::min<size_t>(kQueueBytes / std::max<size_t>(1, rowSize_),
                                                     static_cast<size_t>(height)))),
      queue_(rowBufferSize(capacity_, rowSize_, width)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // clear() would keep the storage; the swap frees it, since nothing uses the ring from here
        // on.
        std::vector<uint8_t>().swap(queue_);
        const auto rows = static_cast<uint64_t>(std::max<int32_t>(height, 0));
        memory.reserve(uint64_t{rowSize_} * rows, "the " + what_ + " of " + std::to_string(width) +
                                                      " x " + std::to_string(height) +
                                                      " pixels held whole for want of a thread");
        gathered_.emplace(rowSize_, rows);
    }
}

PushedReader::~PushedReader() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, or push() could test the flag, miss the wake-up and sleep for ever
        // while join() waits.
        cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PushedReader::read(uint8_t* row) {
    if (!thread_.joinable()) {
        readGathered(row);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ != 0 || done_; });
    // Queued rows go first, so a failure shows only after the rows pushed before it.
    if (count_ == 0) {
        if (failure_) std::rethrow_exception(failure_);
        throw ConvertError("the " + what_ + " has no more rows");
    }
    std::memcpy(row, &queue_[head_ * rowSize_], rowSize_);
    head_ = (head_ + 1) % capacity_;
    // Only a full ring can have made push() wait, so other reads skip the wake-up.
    const bool wasFull = count_-- == capacity_;
    lock.unlock();
    if (wasFull) changed_.notify_all();
}

void PushedReader::readGathered(uint8_t* row) {
    if (!done_) {
        // Set before the run, so a producer that threw is not started again.
        done_ = true;
        try {
            // Rows past the last are the producer's to refuse; none is kept.
            Taking keep([this](const uint8_t* pushed) {
                if (gathered_->count() < static_cast<uint64_t>(height_)) {
                    std::memcpy(gathered_->append(), pushed, rowSize_);
                }
            });
            producer_(keep);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    if (taken_ == gathered_->count()) {
        if (failure_) std::rethrow_exception(failure_);
        throw ConvertError("the " + what_ + " has no more rows");
    }
    std::memcpy(row, gathered_->at(taken_), rowSize_);
    ++taken_;
}

void PushedReader::push(const uint8_t* row) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ < capacity_ || cancelled_; });
    if (cancelled_) throw ConvertError("nobody reads the rows any more");
    // With 4 slots, head_ 3 and count_ 2, the row goes to slot 1.
    std::memcpy(&queue_[((head_ + count_) % capacity_) * rowSize_], row, rowSize_);
    const bool wasEmpty = count_++ == 0;
    lock.unlock();
    if (wasEmpty) changed_.notify_all();
}

void PushedReader::run() noexcept {
    std::exception_ptr failure;
    try {
        Taking queue([this](const uint8_t* row) { push(row); });
        producer_(queue);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::move(failure);
        done_ = true;
    }
    changed_.notify_all();
}

}  // namespace xbmcli
