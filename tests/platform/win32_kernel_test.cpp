// The kernel over Win32: what the flags and permissions mean for files on this platform, wide
// names reaching the system as they are, writes visible before close, and reads at exact
// positions through the per-handle buffer.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "xbmfilter/quarnel_testing.h"

namespace {

using xbmtest::Ledger;
using xbmtest::ScratchDir;

// Opening for a save asks for read and write access and for the file to be made if it is missing.
// As the first test shows, an existing file is also emptied, so a test that must keep old bytes,
// such as ReadsSeeTheHandlesOwnWrites, passes QUARNEL_OPEN_READ_WRITE without create.
constexpr int32_t kSaveFlags = QUARNEL_OPEN_READ_WRITE | QUARNEL_OPEN_CREATE;

// Both conversions copy unit by unit. On Windows wchar_t holds 16 bits, like char16_t, so no value
// is narrowed and a surrogate pair stays two units.
std::wstring wideOf(const std::u16string& name) { return {name.begin(), name.end()}; }
std::u16string u16Of(const std::wstring& name) { return {name.begin(), name.end()}; }

// The converted name is a temporary that lives until the call returns, which is long enough for
// the kernel to open the file by it.
int32_t openWide(const std::wstring& name, int32_t flags, int32_t permission) {
    return QuarnelOpen(u16Of(name).c_str(), flags, permission);
}

// Attributes and size as the system sees them now, through no kernel handle.
struct Seen {
    bool exists = false;
    DWORD attributes = 0;
    uint64_t size = 0;
};

// A failed query gives the default Seen, so exists is false and size is 0. A size of 0 alone
// therefore does not tell an empty file from a missing one; check exists or hold a valid handle
// where that matters.
Seen seen(const std::wstring& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) == 0) return {};
    // The high half must be widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. A high half of 1 and a low half of 5 give 4294967301.
    return {true, data.dwFileAttributes,
            (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

// A scratch folder whose files may be read-only: their attribute is cleared before removal.
class WideScratch {
public:
    // Builds the path without touching the disk, so tests can also use it for names that must not
    // exist yet.
    std::wstring file(const std::wstring& name) const {
        return wideOf(xbmtest::wide(dir_.path())) + L"\\" + name;
    }
    // Makes a fixture through the system, not through the kernel, so a kernel fault cannot spoil
    // the starting state. The handle shares nothing while open and is closed before the path is
    // returned, otherwise the kernel's own open would be refused.
    std::wstring write(const std::wstring& name, const std::string& bytes) const {
        const std::wstring path = file(name);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "cannot create a fixture file";
        DWORD n = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        CloseHandle(h);
        return path;
    }
    std::string read(const std::wstring& path) const {
        // Sharing both read and write lets this open succeed while another handle with either
        // access is still in use, provided that handle shares reading in turn.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The marker makes a later comparison fail with a readable text, where an empty string
        // could pass for an empty file.
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        // One ReadFile call takes at most 1 MiB, so fixtures read back this way must stay below
        // that. The string is then cut to the count really read; for a three-byte file it shrinks
        // from 1048576 to 3.
        std::string bytes(1 << 20, '\0');
        DWORD n = 0;
        ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        CloseHandle(h);
        bytes.resize(n);
        return bytes;
    }
    // A destructor's body runs before its members are destroyed, so the attributes are reset while
    // dir_ still holds the folder. Windows refuses to delete a file marked read-only, and the
    // permission tests leave such files behind.
    ~WideScratch() {
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = file(L"*");
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        // FindFirstFileW has already filled in the first entry, so the body must run before the
        // first FindNextFileW or that entry would be skipped. Entries inside subfolders are not
        // visited.
        do {
            SetFileAttributesW(file(found.cFileName).c_str(), FILE_ATTRIBUTE_NORMAL);
        } while (FindNextFileW(search, &found) != 0);
        FindClose(search);
    }

private:
    ScratchDir dir_;
};

TEST(Win32Kernel, CreateEmptiesAnExistingFile) {
    WideScratch dir;
    const std::wstring path = dir.write(L"old.xbm", std::string(100, 'x'));
    // The ledger starts after the fixture exists and before the kernel opens it, and is checked
    // after the close, so a handle taken in between and not returned shows up.
    Ledger ledger;
    const int32_t handle = openWide(path, kSaveFlags, QUARNEL_PERMIT_WRITE);
    ASSERT_GE(handle, 0);
    // The size is taken before any write, which pins the truncation on the open itself. Without it
    // the final text would be "abc" followed by 97 of the old 'x' bytes.
    EXPECT_EQ(seen(path).size, 0u) << "the open with create did not truncate";
    EXPECT_EQ(QuarnelWrite(handle, "abc", 3), 3);
    QuarnelClose(handle);
    EXPECT_EQ(dir.read(path), "abc");
    EXPECT_LEDGER_BALANCED(ledger);
}

struct PermissionCase {
    int32_t permission;
    // The expected state of the read-only attribute once the creating handle is closed.
    bool readOnly;
};

class Win32Permission : public ::testing::TestWithParam<PermissionCase> {};

// As 0444 on POSIX: read permission alone makes a read-only file, whose creating handle may
// still write it.
TEST_P(Win32Permission, NewFileIsReadOnlyOnlyForReadPermissionAlone) {
    const PermissionCase c = GetParam();
    WideScratch dir;
    const std::wstring path = dir.file(L"new.xbm");
    Ledger ledger;
    const int32_t handle = openWide(path, kSaveFlags, c.permission);
    ASSERT_GE(handle, 0) << "permission " << c.permission;
    // Windows checks the read-only attribute when a file is opened, not on each write, so the
    // handle that created the file can fill it even in the read-only case.
    EXPECT_EQ(QuarnelWrite(handle, "0123", 4), 4) << "permission " << c.permission;
    QuarnelClose(handle);
    const Seen file = seen(path);
    ASSERT_TRUE(file.exists);
    // One bit is singled out because a new file usually carries others, such as the archive bit,
    // which say nothing about permission.
    EXPECT_EQ((file.attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly)
        << "permission 0x" << std::hex << c.permission << ": have attributes 0x" << file.attributes;
    EXPECT_EQ(dir.read(path), "0123") << "permission " << c.permission;
    EXPECT_LEDGER_BALANCED(ledger);
}

// Read permission alone is the one case that yields a read-only file. Adding write permission, or
// giving no permission at all, leaves the file writable.
INSTANTIATE_TEST_SUITE_P(Permissions, Win32Permission,
                         ::testing::Values(PermissionCase{QUARNEL_PERMIT_WRITE, false},
                                           PermissionCase{QUARNEL_PERMIT_READ, true},
                                           PermissionCase{
                                               QUARNEL_PERMIT_READ | QUARNEL_PERMIT_WRITE, false},
                                           PermissionCase{0, false}),
                         [](const ::testing::TestParamInfo<PermissionCase>& param) {
                             // Parameter names may hold only letters, digits and underscores and
                             // must differ, which the decimal permission values satisfy.
                             return "permission_" + std::to_string(param.param.permission);
                         });

// Permission matters when a file is created, not when an existing one is emptied. The hidden
// attribute makes this stricter: CreateFileW with CREATE_ALWAYS and normal attributes is denied on
// a hidden file, so truncating that way would fail the open here.
TEST(Win32Kernel, AnExistingFileKeepsItsAttributes) {
    WideScratch dir;
    const std::wstring path = dir.write(L"kept.xbm", "old text");
    ASSERT_NE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    // Read permission alone would make a new file read-only, so it is the value that would betray
    // the kernel applying permission to an old one.
    const int32_t handle = openWide(path, kSaveFlags, QUARNEL_PERMIT_READ);
    ASSERT_GE(handle, 0);
    QuarnelClose(handle);
    const Seen file = seen(path);
    EXPECT_EQ(file.size, 0u);
    // The mask checks two things at once: hidden is still set and read-only was not added. Other
    // bits may differ.
    EXPECT_EQ(file.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN))
        << "have attributes 0x" << std::hex << file.attributes;
}

TEST(Win32Kernel, AReadOnlyFileIsNotOpenedForSaving) {
    WideScratch dir;
    const std::wstring path = dir.write(L"locked.xbm", "keep me");
    ASSERT_NE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    // Wine run by root maps the attribute to file modes that root may ignore.
    HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    // The probe opens without truncating, so "keep me" is intact either way. If the system grants
    // write access here, the refusal expected below cannot be tested and the test is skipped.
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        GTEST_SKIP() << "this system lets a read-only file be opened for writing";
    }
    Ledger ledger;
    // A save open both empties the file and asks for write access. Reading the text back
    // afterwards shows that the refusal came before any truncation.
    EXPECT_EQ(openWide(path, kSaveFlags, QUARNEL_PERMIT_WRITE), -1);
    EXPECT_EQ(dir.read(path), "keep me");
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(Win32Kernel, WithoutCreateAMissingFileStaysMissing) {
    WideScratch dir;
    const std::wstring path = dir.file(L"absent.xbm");
    // Neither set of flags includes create, so the failed open must also leave no empty file
    // behind; the second check would catch one.
    for (const int32_t flags : {QUARNEL_OPEN_READ, QUARNEL_OPEN_READ_WRITE}) {
        EXPECT_EQ(openWide(path, flags, QUARNEL_PERMIT_WRITE), -1) << "flags " << flags;
        EXPECT_FALSE(seen(path).exists) << "flags " << flags;
    }
}

TEST(Win32Kernel, AFolderIsNotAFile) {
    WideScratch dir;
    const std::wstring folder = dir.file(L"sub");
    ASSERT_NE(CreateDirectoryW(folder.c_str(), nullptr), 0);
    Ledger ledger;
    EXPECT_EQ(openWide(folder, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ), -1);
    // The save open is tried as well, since a name that is already a folder can be neither created
    // nor emptied as a file.
    EXPECT_EQ(openWide(folder, kSaveFlags, QUARNEL_PERMIT_WRITE), -1);
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(Win32Kernel, AnEmptyNameIsRefused) {
    EXPECT_EQ(QuarnelOpen(u"", QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ), -1);
    // Null is passed directly because openWide would turn any name into a valid pointer first.
    EXPECT_EQ(QuarnelOpen(nullptr, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ), -1);
}

// Units beyond ASCII and beyond the basic plane reach CreateFileW unchanged: the file the
// system lists under that name is the one the kernel wrote.
TEST(Win32Kernel, WideNamesReachTheSystemAsTheyAre) {
    // On Windows the third name has six units, a surrogate pair plus ".xbm". The last begins with
    // 0x0100, whose low byte is zero, so code that narrowed units to bytes would see the name end
    // at once.
    const std::wstring names[] = {L"\u00e9t\u00e9.xbm", L"\u20ac \u4e2d.xbm", L"\U0001F600.xbm",
                                  L"\u0100\u00ff\u00fe.xbm"};
    WideScratch dir;
    for (const std::wstring& name : names) {
        const std::wstring path = dir.file(name);
        const int32_t handle = openWide(path, kSaveFlags, QUARNEL_PERMIT_WRITE);
        ASSERT_GE(handle, 0) << "name of " << name.size() << " units";
        EXPECT_EQ(QuarnelWrite(handle, "wide", 4), 4);
        QuarnelClose(handle);
        EXPECT_EQ(dir.read(path), "wide") << "name of " << name.size() << " units";
        WIN32_FIND_DATAW found{};
        // The names hold no wildcards, so the search matches the one file and returns its name as
        // the folder stores it. Comparing that with the original proves the spelling, not merely
        // that the same path opens twice.
        HANDLE search = FindFirstFileW(path.c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_EQ(std::wstring(found.cFileName), name);
        FindClose(search);
    }
}

TEST(Win32Kernel, WrittenBytesAreVisibleBeforeClose) {
    WideScratch dir;
    const std::wstring path = dir.file(L"live.xbm");
    const int32_t handle = openWide(path, kSaveFlags, QUARNEL_PERMIT_WRITE);
    ASSERT_GE(handle, 0);
    uint64_t total = 0;
    // The sizes expected after the four writes are 1, 256, 70256 and 70259. They are read by path
    // while the handle is open, so bytes held back in a buffer until the close would leave the
    // size too small.
    for (const uint32_t count : {1u, 255u, 70000u, 3u}) {
        const std::string bytes(count, 'q');
        ASSERT_EQ(QuarnelWrite(handle, bytes.data(), count), static_cast<int32_t>(count));
        total += count;
        EXPECT_EQ(seen(path).size, total) << "after a write of " << count << " bytes";
    }
    QuarnelClose(handle);
}

// While the kernel holds a file, others may still read it, and rename or delete it.
TEST(Win32Kernel, AnOpenFileIsSharedWithOthers) {
    WideScratch dir;
    const std::wstring path = dir.write(L"shared.xbm", "shared");
    Ledger ledger;
    const int32_t handle = openWide(path, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dir.read(path), "shared");
    const std::wstring moved = dir.file(L"moved.xbm");
    // Renaming and deleting an open file require that the existing handle shares delete access;
    // sharing read and write would not be enough.
    EXPECT_NE(MoveFileW(path.c_str(), moved.c_str()), 0) << "error " << GetLastError();
    EXPECT_NE(DeleteFileW(moved.c_str()), 0) << "error " << GetLastError();
    char byte = 0;
    // A deleted file's data stays reachable through handles already open, so this read still
    // succeeds. It returns 's' because dir.read used a handle of its own and did not move the
    // kernel's position.
    EXPECT_EQ(QuarnelRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, 's');
    QuarnelClose(handle);
    // The name is looked up after the close, since a deletion may not be complete while a handle
    // remains.
    EXPECT_FALSE(seen(moved).exists);
    EXPECT_LEDGER_BALANCED(ledger);
}

struct Step {
    int64_t seekTo;  // -1: read on from where the last step left off
    uint32_t count;
};

// Seeks inside and outside the buffered window, reads larger than the buffer, and reads that
// run into the end: every read gives the file's own bytes at the kernel's reported position.
TEST(Win32Kernel, ReadsGiveTheBytesAtTheReportedPosition) {
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // Taking bits 24 to 31 of the product gives neighbouring offsets unrelated bytes: offsets
        // 0, 1 and 2 hold 0x00, 0x9E and 0x3C. A read from a slightly wrong place therefore does
        // not match by chance, as it could with constant filling.
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    }
    WideScratch dir;
    const std::wstring path = dir.write(L"big.xbm", content);
    const int32_t handle = openWide(path, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    ASSERT_GE(handle, 0);
    // The first four steps end at 10, 310, 12 and 65548. The seek to 199990 asks for 50 bytes and
    // gets the last 10, after which the next read gets none. The last two steps read at the very
    // end and ask for zero bytes.
    const Step steps[] = {{0, 10},      {-1, 300},    {5, 7},  {-1, 65536}, {70000, 1},  {65535, 2},
                          {-1, 100000}, {199990, 50}, {-1, 5}, {3, 131072}, {200000, 1}, {1000, 0}};
    int64_t position = 0;
    for (const Step& step : steps) {
        if (step.seekTo >= 0) {
            ASSERT_EQ(QuarnelSeek(handle, static_cast<int32_t>(step.seekTo), 0, QUARNEL_SEEK_START),
                      step.seekTo);
            position = step.seekTo;
        }
        // The spare element keeps the vector non-empty, so the step with count 0 still passes a
        // real address.
        std::vector<char> got(step.count + 1, '\0');
        const int32_t n = QuarnelRead(handle, got.data(), step.count);
        const int64_t left = static_cast<int64_t>(content.size()) - position;
        // The expected count is the smaller of what was asked and what is left: at 199990, min(50,
        // 10) is 10, and at 200000 it is 0. Reaching the end is thus a short or empty read, not an
        // error.
        const int64_t want = std::min<int64_t>(step.count, std::max<int64_t>(left, 0));
        ASSERT_EQ(n, want) << "read of " << step.count << " at " << position;
        EXPECT_EQ(std::string(got.data(), static_cast<size_t>(n)),
                  content.substr(static_cast<size_t>(position), static_cast<size_t>(n)))
            << "read of " << step.count << " at " << position;
        position += n;
        // Moving by zero reports the position. It must count the bytes handed to the caller, not
        // those read ahead into the buffer, or the next relative seek would start too far on.
        EXPECT_EQ(QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_CURRENT), position);
    }
    EXPECT_EQ(QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_END), static_cast<int64_t>(content.size()));
    QuarnelClose(handle);
}

// A write through the same handle is seen by the next read, even inside the buffered window.
TEST(Win32Kernel, ReadsSeeTheHandlesOwnWrites) {
    WideScratch dir;
    const std::wstring path = dir.write(L"rw.xbm", "0123456789");
    const int32_t handle = openWide(path, QUARNEL_OPEN_READ_WRITE, QUARNEL_PERMIT_WRITE);
    ASSERT_GE(handle, 0);
    // The eleventh byte stays zero and ends the ten characters when the buffer is turned into a
    // string.
    char buffer[11] = {};
    // This read loads the start of the file into the handle's buffer. If the later write did not
    // update or drop that copy, the last read would still show "0123" at the front.
    ASSERT_EQ(QuarnelRead(handle, buffer, 4), 4);
    // The read left the position at 4, so without this seek "ab" would replace "45" and not "23".
    ASSERT_EQ(QuarnelSeek(handle, 2, 0, QUARNEL_SEEK_START), 2);
    ASSERT_EQ(QuarnelWrite(handle, "ab", 2), 2);
    ASSERT_EQ(QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START), 0);
    ASSERT_EQ(QuarnelRead(handle, buffer, 10), 10);
    EXPECT_EQ(std::string(buffer), "01ab456789");
    QuarnelClose(handle);
}

TEST(Win32Kernel, PlannedFailuresHitTheNamedCall) {
    xbmtest::FaultPlanReset reset;
    WideScratch dir;
    const std::wstring path = dir.write(L"plan.xbm", "abcdef");
    Ledger ledger;
    // The plan is spent by the failure it causes: the very next open succeeds with nothing cleared
    // in between.
    QuarnelFailNth(QUARNEL_OP_OPEN, 1);
    EXPECT_EQ(openWide(path, QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ), -1);
    const int32_t handle = openWide(path, QUARNEL_OPEN_READ_WRITE, QUARNEL_PERMIT_WRITE);
    ASSERT_GE(handle, 0);
    // Counting starts when the plan is set, so the first read works, the second returns -1 and the
    // third works again.
    QuarnelFailNth(QUARNEL_OP_READ, 2);
    char buffer[4] = {};
    EXPECT_EQ(QuarnelRead(handle, buffer, 2), 2);
    EXPECT_EQ(QuarnelRead(handle, buffer, 2), -1);
    EXPECT_EQ(QuarnelRead(handle, buffer, 2), 2);
    QuarnelFailNth(QUARNEL_OP_WRITE, 1);
    // A planned write failure appears as a short write, 2 of the 4 bytes, unlike the -1 given by
    // open, read and seek. Callers must compare the count with what they asked for.
    EXPECT_EQ(QuarnelWrite(handle, "wxyz", 4), 2);
    QuarnelFailNth(QUARNEL_OP_SEEK, 1);
    EXPECT_EQ(QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START), -1);
    QuarnelClose(handle);
    // One close is enough for balance, because the open that was made to fail took no handle.
    EXPECT_LEDGER_BALANCED(ledger);
}

}  // namespace
