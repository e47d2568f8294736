// Shared test helpers: scratch files opened through the kernel, and a check that a call gave
// back every block and handle it took.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "xbmfilter/quarnel_testing.h"

namespace xbmtest {

// A file in a fresh scratch folder that is removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Writes the bytes to a file in the folder and returns its full path.
    std::string write(const std::string& name, std::string_view bytes) const;
    // The full path of NAME in a folder of its own, new at every call: each case of a table
    // writes its output there, so that no case can read what another case wrote.
    [[nodiscard]] std::string fresh(const std::string& name) const;

private:
    std::string path_;
    mutable uint32_t cases_ = 0;
};

[[nodiscard]] std::string readFile(const std::string& path);
// Paths are UTF-8 text in the tests; Windows would read a narrow name in its ANSI code page.
[[nodiscard]] std::filesystem::path fsPath(const std::string& utf8);
[[nodiscard]] std::u16string wide(std::string_view utf8);

// A kernel handle on the given bytes, read only; closed with the object.
class KernelFile {
public:
    explicit KernelFile(std::string_view bytes);
    ~KernelFile();
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    [[nodiscard]] int32_t handle() const { return handle_; }
    [[nodiscard]] int64_t position() const;
    void seek(int64_t position) const;

private:
    ScratchDir dir_;
    int32_t handle_ = -1;
};

// Notes the ledger at construction; leaked() says what changed since.
class Ledger {
public:
    Ledger() : blocks_(QuarnelLiveBlocks()), handles_(QuarnelOpenHandles()) {}
    [[nodiscard]] int64_t blocksTaken() const { return QuarnelLiveBlocks() - blocks_; }
    [[nodiscard]] int32_t handlesTaken() const { return QuarnelOpenHandles() - handles_; }

private:
    int64_t blocks_;
    int32_t handles_;
};

#define EXPECT_LEDGER_BALANCED(ledger)                                   \
    do {                                                                 \
        EXPECT_EQ((ledger).blocksTaken(), 0) << "blocks left allocated"; \
        EXPECT_EQ((ledger).handlesTaken(), 0) << "handles left open";    \
    } while (0)

// The first line of a test that cannot run on Windows, with the reason: every other test runs
// there, so a new one is left out only by saying why in its own body.
#ifdef _WIN32
#define XBM_NOT_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define XBM_NOT_ON_WINDOWS(reason) static_cast<void>(0)
#endif

// Disarms every planned failure when the test ends.
struct FaultPlanReset {
    ~FaultPlanReset() { QuarnelFailNone(); }
};

[[nodiscard]] std::string testData(const std::string& name);

}  // namespace xbmtest
