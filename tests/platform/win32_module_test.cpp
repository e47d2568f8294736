// The module and the kernel as Windows DLLs: each kernel service sits at its ordinal and has no
// name, the entry points have only their plain names, the initialisation routine accepts the
// notifications, and the codec probes its buffers with IsBadWritePtr.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>

#include "Tools/Tools.h"
#include "reference/one_call.h"
#include "support/fixtures.h"
#include "xbmfilter/quarnel_testing.h"

namespace {

// Copies the UTF-16 units one by one, which works because wchar_t is 16 bits wide on Windows;
// surrogates pass through unchanged.
std::wstring widePath(const std::string& path) {
    const std::u16string name = xbmtest::wide(path);
    return {name.begin(), name.end()};
}

// GetProcAddress takes an ordinal in place of a name when the pointer's value fits in 16 bits, so
// the number itself is widened and cast to the pointer. The result is null when nothing is
// exported there.
void* byOrdinal(HMODULE library, int32_t ordinal) {
    return reinterpret_cast<void*>(
        GetProcAddress(library, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
}

void* byName(HMODULE library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

// The cast checks nothing: Function must match the export in its arguments and calling convention,
// so the callers below take the type from the declared service with decltype. A missing ordinal
// comes through as a null pointer.
template <typename Function>
Function at(HMODULE library, int32_t ordinal) {
    return reinterpret_cast<Function>(byOrdinal(library, ordinal));
}

// The ordinal is written out beside the header's constant, so renumbering the constant alone fails
// the test. The name serves the messages and the lookup that must find nothing.
struct KernelService {
    int32_t ordinal;
    int32_t declared;  // the header's constant
    const char* name;
};

constexpr KernelService kServices[] = {
    {135, QUARNEL_ORDINAL_ALLOC, "QuarnelAlloc"},
    {137, QUARNEL_ORDINAL_FREE, "QuarnelFree"},
    {144, QUARNEL_ORDINAL_COPY, "QuarnelCopy"},
    {146, QUARNEL_ORDINAL_FILL, "QuarnelFill"},
    {183, QUARNEL_ORDINAL_CLOSE, "QuarnelClose"},
    {184, QUARNEL_ORDINAL_OPEN, "QuarnelOpen"},
    {185, QUARNEL_ORDINAL_READ, "QuarnelRead"},
    {187, QUARNEL_ORDINAL_SEEK, "QuarnelSeek"},
    {188, QUARNEL_ORDINAL_WRITE, "QuarnelWrite"},
    {216, QUARNEL_ORDINAL_SET_PALETTE, "QuarnelSetPalette"},
};

TEST(Win32Dlls, KernelServicesHaveOrdinalsAndNoNames) {
    // This finds a DLL already loaded in the process and adds no reference, so nothing is freed
    // here; the result is null if the kernel is not loaded.
    HMODULE kernel = GetModuleHandleW(L"quarnel.dll");
    ASSERT_NE(kernel, nullptr);
    for (const KernelService& s : kServices) {
        EXPECT_EQ(s.declared, s.ordinal) << s.name;
        EXPECT_NE(byOrdinal(kernel, s.ordinal), nullptr) << s.name << " @" << s.ordinal;
        EXPECT_EQ(byName(kernel, s.name), nullptr) << s.name << " is exported by name";
    }
    // The test hooks keep their names.
    EXPECT_NE(byName(kernel, "QuarnelLiveBlocks"), nullptr);
}

// Called through nothing but their ordinals, the services do what their names say.
TEST(Win32Dlls, EachOrdinalIsItsService) {
    HMODULE kernel = GetModuleHandleW(L"quarnel.dll");
    ASSERT_NE(kernel, nullptr);
    // Two services exported under each other's numbers would still pass the test above, so each
    // one is called here and judged by its effect.
    const auto alloc = at<decltype(&QuarnelAlloc)>(kernel, 135);
    const auto release = at<decltype(&QuarnelFree)>(kernel, 137);
    const auto copy = at<decltype(&QuarnelCopy)>(kernel, 144);
    const auto fill = at<decltype(&QuarnelFill)>(kernel, 146);
    const auto close = at<decltype(&QuarnelClose)>(kernel, 183);
    const auto open = at<decltype(&QuarnelOpen)>(kernel, 184);
    const auto read = at<decltype(&QuarnelRead)>(kernel, 185);
    const auto seek = at<decltype(&QuarnelSeek)>(kernel, 187);
    const auto write = at<decltype(&QuarnelWrite)>(kernel, 188);
    const auto setPalette = at<decltype(&QuarnelSetPalette)>(kernel, 216);
    ASSERT_TRUE(alloc && release && copy && fill && close && open && read && seek && write &&
                setPalette);

    xbmtest::Ledger ledger;
    // 4 times 8 makes the 32 bytes that the fill below covers, up to block[31].
    auto* block = static_cast<unsigned char*>(alloc(4, 8, __LINE__, u"test"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ledger.blocksTaken(), 1) << "@135 is not QuarnelAlloc";
    fill(block, 0x5A, 32);
    EXPECT_EQ(block[0], 0x5A) << "@146 is not QuarnelFill";
    EXPECT_EQ(block[31], 0x5A) << "@146 is not QuarnelFill";
    copy(block, "abcd", 4);
    // 0x5A is 'Z', so a fifth character still 'Z' shows that the copy stopped after its four
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 5), "abcdZ") << "@144 is not QuarnelCopy";
    release(block, __LINE__, u"test");
    EXPECT_EQ(ledger.blocksTaken(), 0) << "@137 is not QuarnelFree";

    xbmtest::ScratchDir dir;
    const std::u16string name = xbmtest::wide(dir.path() + "/ordinals.xbm");
    const int32_t handle = open(name.c_str(), 0x102, 0x80);
    ASSERT_GE(handle, 0) << "@184 is not QuarnelOpen";
    EXPECT_EQ(ledger.handlesTaken(), 1) << "@184 is not QuarnelOpen";
    EXPECT_EQ(write(handle, "hello", 5), 5) << "@188 is not QuarnelWrite";
    // From offset 1 of "hello" the next three bytes are "ell"; the fourth byte of text stays zero
    // and ends the string.
    EXPECT_EQ(seek(handle, 1, 0, QUARNEL_SEEK_START), 1) << "@187 is not QuarnelSeek";
    char text[4] = {};
    EXPECT_EQ(read(handle, text, 3), 3) << "@185 is not QuarnelRead";
    EXPECT_EQ(std::string(text), "ell") << "@185 is not QuarnelRead";
    close(handle);
    EXPECT_EQ(ledger.handlesTaken(), 0) << "@183 is not QuarnelClose";
    EXPECT_EQ(xbmtest::readFile(dir.path() + "/ordinals.xbm"), "hello");

    // The record starts zeroed, so a count of 2 and a white first entry must come from the call.
    BitmapRecord bitmap{};
    const uint32_t colors[2] = {0x00FFFFFFu, 0x00000000u};
    setPalette(&bitmap, colors, 2);
    EXPECT_EQ(bitmap.paletteCount, 2) << "@216 is not QuarnelSetPalette";
    EXPECT_EQ(bitmap.palette[0], 0x00FFFFFFu) << "@216 is not QuarnelSetPalette";
}

// Loads the module afresh for each test and gives up that reference afterwards. TearDown also runs
// when SetUp's assertion has failed, hence its null check.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // With this flag the loader looks for the module's own dependencies in the module's folder
        // instead of the test program's; it needs an absolute path.
        module_ = LoadLibraryExW(widePath(XBM_MODULE_PATH).c_str(), nullptr,
                                 LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module_, nullptr) << "error " << GetLastError() << " loading " << XBM_MODULE_PATH;
    }
    void TearDown() override {
        if (module_ != nullptr) {
            EXPECT_NE(FreeLibrary(module_), 0);
        }
    }
    HMODULE module_ = nullptr;
};

TEST_F(LoadedModule, EntryPointsHaveTheirPlainNamesOnly) {
    for (const char* name : {"fltInfo", "fltLoad", "fltSave"}) {
        EXPECT_NE(byName(module_, name), nullptr) << name;
        // These are the forms 32-bit stdcall decoration can give: for fltInfo they are _fltInfo,
        // fltInfo@4 and _fltInfo@4, where 4 is the size of the arguments in bytes.
        for (const std::string& decorated :
             {"_" + std::string(name), std::string(name) + "@4", "_" + std::string(name) + "@4"}) {
            EXPECT_EQ(byName(module_, decorated.c_str()), nullptr) << decorated;
        }
    }
    EXPECT_EQ(byName(module_, "DllMain"), nullptr);
}

// Process attach already succeeded, or the load would have failed. The entry point answers the
// thread notifications with TRUE, and threads come and go while the module is loaded.
TEST_F(LoadedModule, InitialisationAcceptsEveryNotification) {
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    // An HMODULE is the address at which the image is mapped. Its DOS header gives the offset of
    // the NT headers, and the entry point there is relative to the same base; no exported name is
    // needed.
    const auto* base = reinterpret_cast<const unsigned char*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto entry = reinterpret_cast<Entry>(
        reinterpret_cast<uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
    // The loader ignores the result of thread notifications, so calling the entry point directly
    // is the way to see it.
    EXPECT_EQ(entry(module_, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry(module_, DLL_THREAD_DETACH, nullptr), TRUE);
    std::thread([] {}).join();
    // A second load returns the same handle and raises the reference count. The FreeLibrary below
    // balances it, leaving TearDown to balance SetUp.
    HMODULE again =
        LoadLibraryExW(widePath(XBM_MODULE_PATH).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(again, module_);
    if (again != nullptr) {
        EXPECT_NE(FreeLibrary(again), 0);
    }
}

// Two pages: the first writable, the second read only. Buffers are placed so that they end
// exactly at the boundary, or run one element past it.
class GuardedPages : public ::testing::Test {
protected:
    void SetUp() override {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        // One allocation covers both pages, so they are adjacent and a buffer can run from the
        // first into the second.
        base_ = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(base_, nullptr);
        // VirtualProtect fails without a place to store the old protection, even though it is not
        // used here.
        DWORD previous = 0;
        ASSERT_NE(VirtualProtect(base_ + page_, page_, PAGE_READONLY, &previous), 0);
    }
    void TearDown() override {
        // MEM_RELEASE requires a size of 0 and frees both pages together.
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // The address `bytes` before the read-only page.
    unsigned char* endingAtBoundary(size_t bytes) const { return base_ + page_ - bytes; }
    unsigned char* readOnly() const { return base_ + page_; }

    unsigned char* base_ = nullptr;
    size_t page_ = 0;
};

// 37 pixels need 5 bytes a row, so the ten values make two rows. The first line is 19 bytes long
// with its newline, a number the line reader's test relies on.
constexpr char kImage[] =
    "#define g_width 37\n#define g_height 2\nstatic char g_bits[] = {\n"
    " 0x01, 0x02, 0x03, 0x04, 0x05,\n 0x06, 0x07, 0x08, 0x09, 0x10 };\n";

TEST_F(GuardedPages, LineReaderNeedsItsWholeBuffer) {
    struct Case {
        const char* where;
        char* buffer;
        int32_t want;
    };
    // The line would fit in a buffer one byte short, yet that is refused too: the full
    // kLineBufferSize must be writable, whatever the line's length.
    const Case cases[] = {
        {"in the read-only page", reinterpret_cast<char*>(readOnly()), FLT_ERR_BUFFER},
        {"one byte short", reinterpret_cast<char*>(endingAtBoundary(xbm::kLineBufferSize - 1)),
         FLT_ERR_BUFFER},
        {"ending at the boundary", reinterpret_cast<char*>(endingAtBoundary(xbm::kLineBufferSize)),
         FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        xbmtest::KernelFile file(kImage);
        EXPECT_EQ(xbm::xbmReadLine(file.handle(), c.buffer), c.want) << "buffer " << c.where;
        // A refused buffer must leave the file at 0, with no part of the line consumed.
        EXPECT_EQ(file.position(), c.want == FLT_SUCCESS ? 19 : 0) << "buffer " << c.where;
    }
}

// An unwritable record is reported as FLT_ERR_TEXT, unlike the line reader and row decoder, which
// answer FLT_ERR_BUFFER.
TEST_F(GuardedPages, HeaderParserNeedsAWritableRecord) {
    constexpr size_t size = sizeof(xbm::XbmHeader);
    constexpr size_t align = alignof(xbm::XbmHeader);
    struct Case {
        const char* where;
        unsigned char* at;
        int32_t want;
    };
    const Case cases[] = {
        {"in the read-only page", readOnly(), FLT_ERR_TEXT},
        {"running past the boundary", endingAtBoundary(size - align), FLT_ERR_TEXT},
        {"ending at the boundary", endingAtBoundary(size), FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        xbmtest::KernelFile file(kImage);
        // Position 7 is inside the first line; the parser must put the file back there whether it
        // succeeds or fails.
        file.seek(7);
        auto* header = reinterpret_cast<xbm::XbmHeader*>(c.at);
        EXPECT_EQ(xbm::xbmReadHeader(file.handle(), header), c.want) << "record " << c.where;
        EXPECT_EQ(file.position(), 7) << "record " << c.where;
        if (c.want == FLT_SUCCESS) {
            EXPECT_EQ(header->width, 37);
        }
    }
}

TEST_F(GuardedPages, RowDecoderNeedsTheWholeRow) {
    xbmtest::KernelFile file(kImage);
    xbm::XbmHeader header{};
    ASSERT_EQ(xbm::xbmReadHeader(file.handle(), &header), FLT_SUCCESS);
    // Reading the header leaves the file position as it was, so the test must move to the pixel
    // data itself.
    file.seek(header.dataOffset);
    const uint32_t rowBytes = 5;
    EXPECT_EQ(xbm::xbmReadRow(file.handle(), &header, endingAtBoundary(rowBytes - 1), rowBytes),
              FLT_ERR_BUFFER)
        << "a row running one byte into the read-only page";
    // The refusal consumed nothing, so the same first row can be read again into a good buffer.
    EXPECT_EQ(file.position(), header.dataOffset);
    uint8_t* row = endingAtBoundary(rowBytes);
    ASSERT_EQ(xbm::xbmReadRow(file.handle(), &header, row, rowBytes), FLT_SUCCESS);
    // XBM keeps the leftmost pixel in the lowest bit, the decoded row in the highest, so each byte
    // is mirrored: 0x01 becomes 0x80, and 0x05 (00000101) becomes 0xA0 (10100000).
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[4], 0xA0);
}

}  // namespace
