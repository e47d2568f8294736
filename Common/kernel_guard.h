// The one owner type for kernel resources: heap blocks and file handles, released when the
// owner goes out of scope, so that every path out of an entry point gives back what it took.
#pragma once

#include <cstdint>
#include <utility>

#include "xbmfilter/quarnel.h"

namespace xbm {

template <typename Resource>
class Owned {
public:
    using Value = typename Resource::Value;

    Owned() = default;
    explicit Owned(Value value, Resource resource = {}) : value_(value), resource_(resource) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(other.value_), resource_(other.resource_) {
        other.value_ = Resource::none;
    }
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, Resource::none);
            resource_ = other.resource_;
        }
        return *this;
    }
    ~Owned() { reset(); }

    [[nodiscard]] Value get() const { return value_; }
    [[nodiscard]] explicit operator bool() const { return value_ != Resource::none; }

    void reset() noexcept {
        if (value_ != Resource::none) resource_.release(std::exchange(value_, Resource::none));
    }

private:
    Value value_ = Resource::none;
    [[no_unique_address]] Resource resource_{};
};

struct HeapBlock {
    using Value = void*;
    static constexpr Value none = nullptr;
    const char16_t* tag = nullptr;
    int32_t line = 0;
    void release(Value block) const noexcept { QuarnelFree(block, line, tag); }
};

struct FileHandle {
    using Value = int32_t;
    static constexpr Value none = -1;
    void release(Value handle) const noexcept { QuarnelClose(handle); }
};

using Block = Owned<HeapBlock>;
using File = Owned<FileHandle>;

// A cleared block of count × size bytes, or an empty owner when the kernel has none to give.
inline Block allocateCleared(uint32_t count, uint32_t size, const char16_t* tag,
                             int32_t line = static_cast<int32_t>(__builtin_LINE())) {
    void* p = QuarnelAlloc(count, size, line, tag);
    if (p == nullptr) return Block{};
    uint32_t bytes = count * size;  // the kernel already refused a product that overflows
    QuarnelFill(p, 0, bytes);
    return Block{p, HeapBlock{tag, line}};
}

// A block whose owner writes every byte before it reads it, so that clearing it first would
// only cost time: a read buffer that reads fill.
inline Block allocateUncleared(uint32_t size, const char16_t* tag,
                               int32_t line = static_cast<int32_t>(__builtin_LINE())) {
    void* p = QuarnelAlloc(1, size, line, tag);
    if (p == nullptr) return Block{};
    return Block{p, HeapBlock{tag, line}};
}

template <typename T>
T* as(const Block& block) {
    return static_cast<T*>(block.get());
}

}  // namespace xbm
