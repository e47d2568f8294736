// An open C stream with an owner: closed when the owner goes, or by close(), which says
// whether everything written reached the file.
#pragma once

#include <cstdio>
#include <memory>

namespace xbmcli::platform {

class File {
public:
    File() = default;
    explicit File(std::FILE* stream) : stream_(stream) {}

    [[nodiscard]] std::FILE* get() const { return stream_.get(); }
    explicit operator bool() const { return stream_ != nullptr; }

    // Flushes and closes the stream; false when a write or the close failed, and errno then
    // says why (the flush's reason before the close's).
    [[nodiscard]] bool close() noexcept;

private:
    struct Closer {
        void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
    };
    std::unique_ptr<std::FILE, Closer> stream_;
};

}  // namespace xbmcli::platform
