// Heap blocks with a live count, so tests can prove that every call returned what it took.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "faults.h"

namespace {
std::atomic<int64_t> liveBlocks{0};
}

extern "C" {

void* QuarnelAlloc(uint32_t count, uint32_t size, int32_t /*line*/, const char16_t* /*tag*/) {
    if (quarnel::failThisCall(QUARNEL_OP_ALLOC)) return nullptr;
    uint32_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    // A zero-byte request still gets a distinct block, so that null always means failure.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void QuarnelFree(void* block, int32_t /*line*/, const char16_t* /*tag*/) {
    if (block == nullptr) return;
    std::free(block);
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

void QuarnelCopy(void* dst, const void* src, uint32_t count) {
    if (count != 0) std::memmove(dst, src, count);
}

void QuarnelFill(void* dst, int32_t value, uint32_t count) {
    if (count != 0) std::memset(dst, value, count);
}

int64_t QuarnelLiveBlocks(void) { return liveBlocks.load(std::memory_order_relaxed); }

}  // extern "C"
