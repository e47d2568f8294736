// The kernel services as the module relies on them: open flags and permissions, UTF-16 names,
// buffered reads with exact positions, seeks from two halves, checked allocation, the ledger and
// planned failures.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbmfilter/quarnel_testing.h"

namespace {

using xbmtest::FaultPlanReset;
using xbmtest::Ledger;
using xbmtest::ScratchDir;
using xbmtest::wide;

// Loading and saving each pair a set of open flags with a permission, and the tests below pass
// them together. The load pair opens only a file that exists and refuses writes; the save pair
// creates a missing file and empties one that is there.
constexpr int32_t kLoadFlags = QUARNEL_OPEN_READ;
constexpr int32_t kLoadPermission = QUARNEL_PERMIT_READ;
constexpr int32_t kSaveFlags = QUARNEL_OPEN_READ_WRITE | QUARNEL_OPEN_CREATE;
constexpr int32_t kSavePermission = QUARNEL_PERMIT_WRITE;

// The UTF-16 name is a local string, so the pointer given to QuarnelOpen is valid only until this
// function returns. A failed open comes back as -1, like any result of QuarnelOpen, and callers
// must test it.
int32_t openPath(const std::string& path, int32_t flags, int32_t permission) {
    const std::u16string name = wide(path);
    return QuarnelOpen(name.c_str(), flags, permission);
}

// A seek by zero from the current position returns the position without moving it, so it can be
// put between any two steps of a test. It is still a seek call.
int64_t positionOf(int32_t handle) { return QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_CURRENT); }

// POSIX file modes and names; tests/platform covers their Windows meaning.
#ifndef _WIN32
// Sets the process umask for one scope.
class UmaskScope {
public:
    // umask sets the new mask and returns the old one in the same call, and there is no way to
    // read the mask without setting it. The mask belongs to the whole process, so files that other
    // threads create during the scope get it too.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }
    // A copy would put the old mask back a second time, perhaps after another scope had set its
    // own.
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type. A failed
// stat gives 0, which equals none of the modes the cases expect, so a file that was not created
// shows up as a mismatch.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// ---------------------------------------------------------------------------------------------
// Opening

struct CreateCase {
    // One of the permission constants, not a POSIX mode; the kernel turns it into mode bits when
    // it creates the file.
    int32_t permission;
    mode_t umask;
    // The mode bits of the permission with the bits of the umask cleared.
    mode_t want;
};

TEST(KernelOpen, CreatesWithPermissionLessUmask) {
    // The save permission stands for 0666 and the load permission for 0444 before the umask is
    // applied. Mask 022 turns 0666 into 0644, and 077 turns it into 0600. It leaves 0444 as it is,
    // because it clears only write bits.
    const CreateCase cases[] = {
        {kSavePermission, 022, 0644}, {kSavePermission, 0, 0666},   {kSavePermission, 077, 0600},
        {kSavePermission, 002, 0664}, {kLoadPermission, 022, 0444}, {kLoadPermission, 0, 0444},
    };
    for (const auto& c : cases) {
        // Each case needs a folder of its own: the mode is applied only when a file is created, so
        // a file left by the case before would keep its old mode.
        ScratchDir dir;
        const std::string path = dir.path() + "/new.xbm";
        Ledger ledger;
        int32_t handle = -1;
        {
            // The scope ends right after the open, so the old mask is back before an assertion can
            // leave the test, and only the open runs under the changed one.
            UmaskScope scope(c.umask);
            handle = openPath(path, kSaveFlags, c.permission);
        }
        ASSERT_GE(handle, 0) << "permission " << c.permission << ", umask 0" << std::oct << c.umask;
        QuarnelClose(handle);
        EXPECT_EQ(modeOf(path), c.want)
            << std::oct << "permission 0x" << std::hex << c.permission << ", umask 0" << std::oct
            << c.umask << ": have 0" << modeOf(path) << ", want 0" << c.want;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}
#endif

// The old content is far longer than the new. If the open did not truncate, the file would end up
// as "abc" followed by 4997 old bytes.
TEST(KernelOpen, SaveFlagsTruncateAnExistingFile) {
    ScratchDir dir;
    const std::string path = dir.write("old.xbm", std::string(5000, 'x'));
    Ledger ledger;
    const int32_t handle = openPath(path, kSaveFlags, kSavePermission);
    ASSERT_GE(handle, 0);
    // The size is taken before the first write, so only the open itself can have emptied the file.
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "the old content must be gone at open";
    ASSERT_EQ(QuarnelWrite(handle, "abc", 3), 3);
    QuarnelClose(handle);
    EXPECT_EQ(xbmtest::readFile(path), "abc");
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(KernelOpen, LoadFlagsNeitherCreateNorWrite) {
    ScratchDir dir;
    const std::string missing = dir.path() + "/missing.xbm";
    Ledger ledger;
    EXPECT_EQ(openPath(missing, kLoadFlags, kLoadPermission), -1);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "opening for loading created the file";

    const std::string path = dir.write("present.xbm", "content");
    const int32_t handle = openPath(path, kLoadFlags, kLoadPermission);
    ASSERT_GE(handle, 0);
    // The refused write must not move the position either: the read that follows still gets all
    // seven bytes from the start.
    EXPECT_EQ(QuarnelWrite(handle, "zz", 2), -1) << "a read-only handle accepted a write";
    // The zeroed buffer is longer than the content, so the seven bytes read are followed by a
    // terminator and can be compared as a string.
    char buffer[16] = {};
    EXPECT_EQ(QuarnelRead(handle, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "content");
    QuarnelClose(handle);
    EXPECT_EQ(xbmtest::readFile(path), "content") << "loading must leave the file as it was";
    EXPECT_LEDGER_BALANCED(ledger);
}

// Each refusal must come back as -1 and leave no handle behind, whether the kernel turns the name
// down itself or the system does. Folders are tried with both sets of flags, since creating takes
// another path through the system than reading.
TEST(KernelOpen, RefusesWhatIsNoFile) {
    ScratchDir dir;
    Ledger ledger;
    EXPECT_EQ(QuarnelOpen(nullptr, kLoadFlags, kLoadPermission), -1) << "null name";
    EXPECT_EQ(QuarnelOpen(u"", kLoadFlags, kLoadPermission), -1) << "empty name";
    EXPECT_EQ(openPath(dir.path(), kLoadFlags, kLoadPermission), -1) << "a folder";
    EXPECT_EQ(openPath(dir.path() + "/", kSaveFlags, kSavePermission), -1)
        << "a folder, for saving";
    EXPECT_EQ(openPath(dir.path() + "/no/such/folder/a.xbm", kSaveFlags, kSavePermission), -1)
        << "a missing folder";
    EXPECT_LEDGER_BALANCED(ledger);
}

#ifndef _WIN32
struct NameCase {
    const char* what;
    std::u16string leaf;  // appended to the scratch folder's UTF-16 path
    const char* utf8;     // the name the file must get on disk, or null when open must fail
};

TEST(KernelOpen, TakesUtf16NamesAndRefusesUnpairedSurrogates) {
    const NameCase cases[] = {
        {"ASCII", u"plain.xbm", "plain.xbm"},
        {"Latin-1", u"caf\u00e9.xbm", "caf\xc3\xa9.xbm"},
        {"CJK", u"\u65e5\u672c.xbm", "\xe6\x97\xa5\xe6\x9c\xac.xbm"},
        {"surrogate pair U+1F600", u"\xd83d\xde00.xbm", "\xf0\x9f\x98\x80.xbm"},
        {"backslash is an ordinary byte", u"C:\\dir\\a.xbm", "C:\\dir\\a.xbm"},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b.xbm", nullptr},
        {"high surrogate at the end", std::u16string(u"ab") + char16_t(0xDBFF), nullptr},
        {"lone low surrogate", std::u16string(u"a") + char16_t(0xDC00) + u".xbm", nullptr},
        {"reversed pair", std::u16string(u"") + char16_t(0xDE00) + char16_t(0xD83D), nullptr},
        {"a byte that is not UTF-8", std::u16string(u"a") + char16_t(0xDCFF) + u".xbm",
         "a\xff.xbm"},
        {"the lowest such byte", std::u16string(u"") + char16_t(0xDC80), "\x80"},
        {"bytes beside a character they do not join",
         std::u16string(u"") + char16_t(0xDCC3) + u"\u00e9", "\xc3\xc3\xa9"},
        {"bytes that would spell a character name none",
         std::u16string(u"") + char16_t(0xDCC3) + char16_t(0xDCA9), nullptr},
        {"bytes that would spell an encoded surrogate",
         std::u16string(u"") + char16_t(0xDCED) + char16_t(0xDCA0) + char16_t(0xDC80),
         "\xed\xa0\x80"},
        {"a low surrogate below the bytes", std::u16string(u"a") + char16_t(0xDC7F), nullptr},
        {"a low surrogate above the bytes", std::u16string(u"a") + char16_t(0xDD00), nullptr},
    };
    for (const auto& c : cases) {
        // The folder starts empty for each case, so finding it empty after a refused name proves
        // that nothing was created under some altered name.
        ScratchDir dir;
        // Only the folder goes through the conversion. The leaf is appended unit by unit as the
        // table gives it, so an unpaired surrogate reaches QuarnelOpen unaltered.
        const std::u16string name = wide(dir.path() + "/") + c.leaf;
        Ledger ledger;
        const int32_t handle = QuarnelOpen(name.c_str(), kSaveFlags, kSavePermission);
        if (c.utf8 == nullptr) {
            EXPECT_EQ(handle, -1) << c.what << ": an invalid name opened";
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what << ": a file was created";
        } else {
            ASSERT_GE(handle, 0) << c.what;
            QuarnelClose(handle);
            EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + c.utf8))
                << c.what << ": no file named " << xbmtest::show(c.utf8);
            // The second open goes without the create flag, so it succeeds only if loading maps
            // the name to the same bytes as saving did. Should it fail, closing -1 does nothing.
            const int32_t again = QuarnelOpen(name.c_str(), kLoadFlags, kLoadPermission);
            EXPECT_GE(again, 0) << c.what << ": cannot be opened again for loading";
            QuarnelClose(again);
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// Every byte string a POSIX name may be reaches the system unchanged through the UTF-16 the
// host makes of it.
TEST(KernelOpen, EveryByteNameComesBackAsItself) {
    // These are the shapes a converter is most likely to change: stray and cut-off sequences, an
    // overlong form, values outside Unicode, and the replacement character itself, which must stay
    // distinct from a bad byte that was replaced by it.
    std::vector<std::string> names = {"\xff",
                                      "a\x80",
                                      "\xc3",
                                      "\xc3(",
                                      "\xe2\x82",
                                      "\xed\xa0\x80",
                                      "\xc0\xaf",
                                      "\xf4\x90\x80\x80",
                                      "\xf8\x88\x80\x80\x80",
                                      "\xef\xbf\xbd",
                                      "caf\xe9",
                                      "\xc3\xa9\xa9"};
    // Zero is left out because it ends a C string, and the slash because it separates folders,
    // which leaves 254 names. The prefix keeps the dot from forming the special name of the folder
    // itself.
    for (int b = 1; b < 256; ++b) {
        if (b != '/') names.push_back(std::string("byte") + static_cast<char>(b));
    }
    ScratchDir dir;
    Ledger ledger;
    for (const std::string& leaf : names) {
        const std::u16string name = wide(dir.path() + "/" + leaf);
        const int32_t handle = QuarnelOpen(name.c_str(), kSaveFlags, kSavePermission);
        ASSERT_GE(handle, 0) << xbmtest::show(leaf);
        QuarnelClose(handle);
        // The folder is listed rather than asked for the name, so the comparison sees the bytes
        // the system really stored. Removing each entry leaves the folder empty for the next name,
        // and the list must then hold exactly one leaf.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            found.push_back(entry.path().filename().string());
            std::filesystem::remove(entry.path());
        }
        EXPECT_EQ(found, std::vector<std::string>{leaf}) << xbmtest::show(leaf);
    }
    EXPECT_LEDGER_BALANCED(ledger);
}
#endif

TEST(KernelOpen, CountsOpenHandles) {
    ScratchDir dir;
    const std::string path = dir.write("a.xbm", "a");
    // Counts are compared with the number open at the start, so handles held elsewhere do not
    // matter.
    const int32_t before = QuarnelOpenHandles();
    const int32_t first = openPath(path, kLoadFlags, kLoadPermission);
    const int32_t second = openPath(path, kLoadFlags, kLoadPermission);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Two opens of one file must give separate handles, or closing the first would take the second
    // away with it.
    EXPECT_NE(first, second);
    EXPECT_EQ(QuarnelOpenHandles(), before + 2);
    QuarnelClose(first);
    EXPECT_EQ(QuarnelOpenHandles(), before + 1);
    QuarnelClose(first);  // a second close of the same handle changes nothing
    QuarnelClose(-1);
    // A number far above those in use must be ignored, not taken as an index. No open comes
    // between the two closes of the first handle, so its number cannot have passed to another file
    // in the meantime.
    QuarnelClose(1 << 30);
    EXPECT_EQ(QuarnelOpenHandles(), before + 1);
    QuarnelClose(second);
    EXPECT_EQ(QuarnelOpenHandles(), before);
}

// ---------------------------------------------------------------------------------------------
// A handle lent to the next open of its name

struct LoanCase {
    const char* what;
    // Performs the open under test and returns its handle. It receives the lent name first and an
    // unrelated name second, and a case uses the one it needs.
    std::function<int32_t(const std::string& path, const std::string& other)> open;
    bool served;  // the open gives back the lent handle
};

TEST(KernelLoan, ServesOnlyTheNextReadingOpenOfTheSameNameOnTheSameThread) {
    ScratchDir dir;
    const std::string path = dir.write("a.xbm", "abcdef");
    const std::string other = dir.write("b.xbm", "uvwxyz");
    // A loan is matched on three things: the name, plain reading, and the thread that lent. The
    // first case meets all three, and each of the others breaks one of them, so it must get a
    // handle of its own.
    const std::vector<LoanCase> cases = {
        {"the same name for reading", [](auto& p, auto&) { return openPath(p, kLoadFlags, 0); },
         true},
        {"another name", [](auto&, auto& o) { return openPath(o, kLoadFlags, 0); }, false},
        {"the same name for writing",
         [](auto& p, auto&) { return openPath(p, QUARNEL_OPEN_READ_WRITE, 0); }, false},
        {"the same name, created", [](auto& p, auto&) { return openPath(p, kSaveFlags, 0); },
         false},
        {"on another thread",
         [](auto& p, auto&) {
             int32_t opened = -1;
             // The thread is joined at once, so the result is written before it is returned, and
             // capturing the local by reference is sound.
             std::thread([&] { opened = openPath(p, kLoadFlags, 0); }).join();
             return opened;
         },
         false},
    };
    for (const LoanCase& c : cases) {
        dir.write("a.xbm", "abcdef");  // as a case that creates it found it
        const int32_t lender = openPath(path, kLoadFlags, kLoadPermission);
        ASSERT_GE(lender, 0) << c.what;
        char byte = 0;
        // Reading one byte moves the lender off the start. If the loan did not rewind, the
        // borrower would get "bcdef", five bytes instead of six.
        ASSERT_EQ(QuarnelRead(lender, &byte, 1), 1) << c.what;
        const std::u16string name = wide(path);
        QuarnelLend(lender, name.c_str());
        // Taken after the lender was opened, so it includes the lender. A served open adds nothing
        // to this count, while any other adds one.
        const int32_t before = QuarnelOpenHandles();
        const int32_t opened = c.open(path, other);
        ASSERT_GE(opened, 0) << c.what;
        EXPECT_EQ(opened == lender, c.served) << c.what;
        EXPECT_EQ(QuarnelOpenHandles(), before + (c.served ? 0 : 1)) << c.what;
        if (c.served) {
            char text[8] = {};
            EXPECT_EQ(QuarnelRead(opened, text, sizeof text), 6)
                << c.what << ": not from the start";
            EXPECT_STREQ(text, "abcdef") << c.what;
        }
        QuarnelClose(opened);
        // Closing what the open returned brings the count back to the same number in both cases.
        // For a served loan this means that the close ends the borrowing only and leaves the
        // lender's handle open.
        EXPECT_EQ(QuarnelOpenHandles(), before) << c.what << ": the borrower's close";
        // The loan served one open at most, and the lender's handle is still the lender's.
        if (!c.served) QuarnelLend(-1, nullptr);
        const int32_t again = openPath(path, kLoadFlags, kLoadPermission);
        EXPECT_NE(again, lender) << c.what << ": a loan served a second open";
        QuarnelClose(again);
        // Borrower and lender share one position, and a served borrower left it at 6, so the
        // lender must seek back before it can read the first byte again.
        EXPECT_EQ(QuarnelSeek(lender, 0, 0, QUARNEL_SEEK_START), 0) << c.what;
        EXPECT_EQ(QuarnelRead(lender, &byte, 1), 1) << c.what;
        EXPECT_EQ(byte, 'a') << c.what;
        QuarnelClose(lender);
        EXPECT_EQ(QuarnelOpenHandles(), before - 1) << c.what << ": the lender's close";
    }
}

#ifndef _WIN32
// The host's own open of a file, taken as a handle: read from its start, closed by the
// kernel's close; refused, it stays the host's.
TEST(KernelAdopt, ReadsTheHostsOpenAndClosesIt) {
    FaultPlanReset reset;
    ScratchDir dir;
    const std::string path = dir.write("a.xbm", "abcdef");
    const int before = QuarnelOpenHandles();

    // The descriptor is opened outside the kernel, so it does not appear in the count of open
    // handles until it is adopted.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Adopting counts as an open for the planned failures, so this makes the first QuarnelAdopt
    // fail while the descriptor itself is good.
    QuarnelFailNth(QUARNEL_OP_OPEN, 1);
    EXPECT_EQ(QuarnelAdopt(fd), -1);
    EXPECT_EQ(QuarnelOpenHandles(), before);
    // F_GETFD returns the descriptor's flags while it is open and -1 once it is closed, so it
    // tells who still owns the descriptor without touching the file.
    EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "a refused descriptor was closed";

    // The plan was used up by the first attempt, so the same descriptor can now be adopted. From
    // here on the kernel owns it, and the test must not close it.
    const int32_t handle = QuarnelAdopt(fd);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(QuarnelOpenHandles(), before + 1);
    char text[8] = {};
    EXPECT_EQ(QuarnelRead(handle, text, sizeof text), 6);
    EXPECT_STREQ(text, "abcdef");
    // The offset 2 in "abcdef" is the letter c, which shows that seeks act on the adopted file as
    // on one the kernel opened.
    EXPECT_EQ(QuarnelSeek(handle, 2, 0, QUARNEL_SEEK_START), 2);
    EXPECT_EQ(QuarnelRead(handle, text, 1), 1);
    EXPECT_EQ(text[0], 'c');
    QuarnelClose(handle);
    EXPECT_EQ(QuarnelOpenHandles(), before);
    // Nothing is opened between the close and this check, so the number cannot have been reused by
    // another file.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the kernel's close left the descriptor open";
}
#endif

// Three ways in which lending must not serve the open: the loan is withdrawn, the handle can
// write, or the open is planned to fail. In the first two the open succeeds with another handle;
// in the third it fails.
TEST(KernelLoan, EndsWhenWithdrawnAndLendsNoWritableHandle) {
    FaultPlanReset reset;
    ScratchDir dir;
    const std::string path = dir.write("a.xbm", "abc");
    const std::u16string name = wide(path);
    const int32_t reader = openPath(path, kLoadFlags, kLoadPermission);
    const int32_t writer = openPath(path, QUARNEL_OPEN_READ_WRITE, kLoadPermission);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);

    QuarnelLend(reader, name.c_str());
    // Lending -1 with a null name is how a loan is withdrawn.
    QuarnelLend(-1, nullptr);
    int32_t opened = openPath(path, kLoadFlags, kLoadPermission);
    EXPECT_NE(opened, reader) << "a withdrawn loan served the open";
    QuarnelClose(opened);

    // The call reports nothing to the lender; that the handle was refused shows only in the next
    // open getting a different one.
    QuarnelLend(writer, name.c_str());
    opened = openPath(path, kLoadFlags, kLoadPermission);
    EXPECT_NE(opened, writer) << "a handle open for writing was lent";
    QuarnelClose(opened);

    // A planned failure of the open is the open's, loan or none.
    QuarnelLend(reader, name.c_str());
    QuarnelFailNth(QUARNEL_OP_OPEN, 1);
    EXPECT_EQ(openPath(path, kLoadFlags, kLoadPermission), -1);
    // Ends the loan explicitly, so that nothing later depends on whether the failed open used it
    // up.
    QuarnelLend(-1, nullptr);

    // Both handles are still open here, hence the difference of two after they are closed.
    const int32_t before = QuarnelOpenHandles();
    QuarnelClose(reader);
    QuarnelClose(writer);
    EXPECT_EQ(QuarnelOpenHandles(), before - 2);
}

#ifndef _WIN32
// The bytes of the system file from its start, read through the descriptor itself.
std::string contentOf(int descriptor) {
    // Sixty-four bytes are ample for the few the tests write. pread takes its own offset and
    // leaves the descriptor's position alone, so looking at the content does not disturb the
    // writes. An error and an empty file both give an empty string.
    std::string text(64, '\0');
    const ssize_t got = ::pread(descriptor, text.data(), text.size(), 0);
    text.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return text;
}

TEST(KernelLoan, AFileLentForWritingServesOnlyTheNextCreateOpenOfItsNameOnTheSameThread) {
    FaultPlanReset reset;
    ScratchDir dir;
    // A file lent for writing is matched on the create flag as well as on name and thread. Both
    // read-write and write-only creation are served; opening for reading, or for writing without
    // creating, is not.
    const std::vector<LoanCase> cases = {
        {"the same name, created", [](auto& p, auto&) { return openPath(p, kSaveFlags, 0); }, true},
        {"the same name, created for writing only",
         [](auto& p, auto&) {
             return openPath(p, QUARNEL_OPEN_WRITE | QUARNEL_OPEN_CREATE, kSavePermission);
         },
         true},
        {"the same name for reading", [](auto& p, auto&) { return openPath(p, kLoadFlags, 0); },
         false},
        {"the same name for writing, not created",
         [](auto& p, auto&) { return openPath(p, QUARNEL_OPEN_READ_WRITE, 0); }, false},
        {"another name, created", [](auto&, auto& o) { return openPath(o, kSaveFlags, 0); }, false},
        {"on another thread",
         [](auto& p, auto&) {
             int32_t opened = -1;
             std::thread([&] { opened = openPath(p, kSaveFlags, kSavePermission); }).join();
             return opened;
         },
         false},
    };
    for (const LoanCase& c : cases) {
        const std::string path = dir.fresh("a.xbm");  // the name lent: never made by the loan
        const std::string other = dir.fresh("b.xbm");
        const std::string lentPath = dir.fresh("lent");
        // O_EXCL makes this open fail if the name is already taken, so the lent file is new and
        // starts empty.
        const int lent = ::open(lentPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(lent, 0) << c.what;
        const std::u16string name = wide(path);
        const int32_t before = QuarnelOpenHandles();
        QuarnelLendFile(lent, name.c_str());
        const int32_t opened = c.open(path, other);
        // A served open writes into the lent file and creates neither name. Of the rest, the two
        // opens without the create flag fail because the file is missing, so nothing is made,
        // while the other name and the other thread each create a file. That is why the
        // expectation also asks whether the open succeeded.
        const bool made = std::filesystem::exists(path) || std::filesystem::exists(other);
        EXPECT_EQ(made, !c.served && opened >= 0)
            << c.what << ": a name was made by a served open, or not by another";
        if (c.served) {
            EXPECT_GE(opened, 0) << c.what;
            // Small writes one after another: the second and later are gathered.
            for (const char* piece : {"ab", "cd", "ef"}) {
                EXPECT_EQ(QuarnelWrite(opened, piece, 2), 2) << c.what;
            }
        }
        if (opened >= 0) QuarnelClose(opened);
        EXPECT_EQ(QuarnelOpenHandles(), before) << c.what << ": the borrower's close";
        // Checked after the borrower's close, since the small writes may wait in the handle until
        // then. A case that was not served must have left the lent file empty.
        EXPECT_EQ(contentOf(lent), c.served ? "abcdef" : "")
            << c.what << ": the close did not write it all out into the lent file";
        // One open a loan: the next one of the name makes it.
        if (!c.served) QuarnelLend(-1, nullptr);
        // The case on another thread has created this name. It is removed so that finding it again
        // below proves the next open made it.
        std::filesystem::remove(path);
        const int32_t again = openPath(path, kSaveFlags, kSavePermission);
        EXPECT_GE(again, 0) << c.what;
        QuarnelClose(again);
        EXPECT_TRUE(std::filesystem::exists(path)) << c.what << ": a loan served a second open";
        // The borrower's close left the descriptor open: still the lender's to write and close.
        EXPECT_EQ(::pwrite(lent, "!", 1, 6), 1) << c.what << ": the lent file was closed";
        EXPECT_EQ(::close(lent), 0) << c.what;
    }
}

TEST(KernelLoan, AFileLentForWritingIsWithdrawnAndNeverOpenedByItsName) {
    FaultPlanReset reset;
    ScratchDir dir;
    const std::string path = dir.fresh("a.xbm");
    const std::u16string name = wide(path);
    const std::string lentPath = dir.fresh("lent");
    const int lent = ::open(lentPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(lent, 0);

    QuarnelLendFile(lent, name.c_str());
    // The same call withdraws both kinds of loan, for reading and for writing.
    QuarnelLend(-1, nullptr);
    int32_t opened = openPath(path, kSaveFlags, kSavePermission);
    EXPECT_GE(opened, 0);
    QuarnelClose(opened);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a withdrawn loan served the open";
    // The checks below read the absence of this name as a sign that the loan served, so it must be
    // gone before each of them.
    std::filesystem::remove(path);

    // A planned failure of the open is the open's, and the name is not opened instead.
    QuarnelLendFile(lent, name.c_str());
    QuarnelFailNth(QUARNEL_OP_OPEN, 1);
    EXPECT_EQ(openPath(path, kSaveFlags, kSavePermission), -1);
    // A kernel that fell back to opening the name after the planned failure would have created the
    // file.
    EXPECT_FALSE(std::filesystem::exists(path));
    QuarnelLend(-1, nullptr);

    // A loan for reading is replaced by one for writing, and the other way round.
    const int32_t reader = openPath(lentPath, kLoadFlags, kLoadPermission);
    ASSERT_GE(reader, 0);
    QuarnelLend(reader, name.c_str());
    QuarnelLendFile(lent, name.c_str());
    // There is only one loan at a time and the latest wins. This open asks to create, so it is
    // served by the file lent last and the name stays absent.
    opened = openPath(path, kSaveFlags, kSavePermission);
    EXPECT_NE(opened, reader);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the later loan for writing did not serve";
    QuarnelClose(opened);
    QuarnelLendFile(lent, name.c_str());
    QuarnelLend(reader, name.c_str());
    // Now the loan for reading is the latest. It cannot serve a create open, so the open goes to
    // the name itself and makes the file.
    opened = openPath(path, kSaveFlags, kSavePermission);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a replaced loan for writing served";
    QuarnelClose(opened);
    // The loan for reading may still stand, so it is withdrawn before its handle is closed.
    QuarnelLend(-1, nullptr);
    QuarnelClose(reader);
    EXPECT_EQ(::close(lent), 0);
}
#endif

TEST(KernelFiles, InvalidHandlesFail) {
    char buffer[4] = {};
    // These are the value of a failed open, another negative number and one far above the handles
    // in use. Reads and writes must answer exactly -1, while a seek may answer any negative
    // number.
    for (const int32_t handle : {-1, -7, 1 << 30}) {
        EXPECT_EQ(QuarnelRead(handle, buffer, 4), -1) << "read on handle " << handle;
        EXPECT_EQ(QuarnelWrite(handle, buffer, 4), -1) << "write on handle " << handle;
        EXPECT_LT(QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START), 0) << "seek on handle " << handle;
    }
}

// ---------------------------------------------------------------------------------------------
// Reads, writes and seeks

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    // Each byte depends only on its index, so a shorter pattern is the beginning of a longer one.
    // Multiplying by 7 alone would repeat every 256 bytes; adding i / 251 breaks that, so byte 0
    // is 0 but byte 256 is 1, and data read from the wrong buffer block does not match by chance.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// One row is either a read or a seek. For a read, the high half and the origin are unused.
struct Step {
    const char* what;
    bool isRead;
    int32_t low;  // seek: offset halves and origin; read: low is the count
    int32_t high;
    int32_t origin;
    int64_t want;      // seek: the result (negative: any failure); read: the count
    int64_t position;  // the position afterwards
};

TEST(KernelFiles, BufferedReadsKeepExactPositionsAcrossSeeks) {
    constexpr size_t kSize = 200000;  // several times the kernel's read buffer
    const std::string content = pattern(kSize);
    xbmtest::KernelFile file(content);
    const int32_t h = file.handle();
    // The offset is the signed high half times 2^32 plus the low half taken as unsigned. So -100
    // needs a high half of -1, and -1 with a high half of 0 is 4294967295. The halves -7 and -3
    // give 4294967289 - 12884901888 = -8589934599, which leads from 2 * 2^32 + 7 back to 0.
    // Seeking past the end is allowed and reads there return 0; a failed seek leaves the position
    // where it was.
    const Step steps[] = {
        {"read 10 from 0", true, 10, 0, 0, 10, 10},
        {"seek back to 5", false, 5, 0, QUARNEL_SEEK_START, 5, 5},
        {"read 255", true, 255, 0, 0, 255, 260},
        {"seek -100 from current", false, -100, -1, QUARNEL_SEEK_CURRENT, 160, 160},
        {"read 1", true, 1, 0, 0, 1, 161},
        {"read 70000, more than the buffer", true, 70000, 0, 0, 70000, 70161},
        {"seek to 65530", false, 65530, 0, QUARNEL_SEEK_START, 65530, 65530},
        {"read 20 across a buffer boundary", true, 20, 0, 0, 20, 65550},
        {"seek +0 from current", false, 0, 0, QUARNEL_SEEK_CURRENT, 65550, 65550},
        {"seek +1000 from current", false, 1000, 0, QUARNEL_SEEK_CURRENT, 66550, 66550},
        {"read 300", true, 300, 0, 0, 300, 66850},
        {"seek to 199990", false, 199990, 0, QUARNEL_SEEK_START, 199990, 199990},
        {"read 100 near the end", true, 100, 0, 0, 10, 200000},
        {"read at the end", true, 5, 0, 0, 0, 200000},
        {"seek past the end", false, 300000, 0, QUARNEL_SEEK_START, 300000, 300000},
        {"read past the end", true, 5, 0, 0, 0, 300000},
        {"seek to -1 fails", false, -1, -1, QUARNEL_SEEK_START, -1, 300000},
        {"low half taken unsigned", false, -1, 0, QUARNEL_SEEK_START, 4294967295LL, 4294967295LL},
        {"high half 1", false, 0, 1, QUARNEL_SEEK_START, 4294967296LL, 4294967296LL},
        {"both halves", false, 7, 2, QUARNEL_SEEK_START, 8589934599LL, 8589934599LL},
        {"back by 2^33 + 7 from current", false, -7, -3, QUARNEL_SEEK_CURRENT, 0, 0},
        {"before the start from current fails", false, -1, -1, QUARNEL_SEEK_CURRENT, -1, 0},
        {"unknown origin fails", false, 0, 0, 3, -1, 0},
        {"read 0 bytes", true, 0, 0, 0, 0, 0},
        {"read 3 from 0", true, 3, 0, 0, 3, 3},
    };
    // Larger than the longest read in the table, 70000 bytes.
    std::vector<char> buffer(100000);
    // Holds the position the table expects, not one asked of the kernel, so a wrong position shows
    // as wrong bytes too.
    int64_t position = 0;
    for (const auto& s : steps) {
        if (s.isRead) {
            const int32_t n = QuarnelRead(h, buffer.data(), static_cast<uint32_t>(s.low));
            EXPECT_EQ(n, s.want) << s.what;
            // Bytes are compared only when some were read. Some steps read from beyond the end,
            // where the expected position lies outside the content.
            if (n > 0) {
                EXPECT_EQ(
                    std::memcmp(buffer.data(), content.data() + position, static_cast<size_t>(n)),
                    0)
                    << s.what << ": wrong bytes from " << position;
            }
        } else {
            const int64_t result = QuarnelSeek(h, s.low, s.high, s.origin);
            if (s.want < 0) {
                EXPECT_LT(result, 0) << s.what;
            } else {
                EXPECT_EQ(result, s.want) << s.what;
            }
        }
        // This query is itself a seek, placed between all steps, so it also checks that asking for
        // the position does not disturb the buffer.
        EXPECT_EQ(positionOf(h), s.position) << "position after: " << s.what;
        position = s.position;
    }
}

TEST(KernelFiles, ByteByByteReadsMatchTheFile) {
    const std::string content = pattern(1000);
    xbmtest::KernelFile file(content);
    std::string seen;
    char c = 0;
    int reads = 0;
    // Every ten reads gain seven bytes, so the 1000 bytes take 142 rounds and six more reads, 1426
    // in all, before a read returns 0. The limit only stops a kernel that never reports the end.
    while (QuarnelRead(file.handle(), &c, 1) == 1 && reads < 10000) {
        seen += c;
        // The codec's pattern: reads, then a seek back by a little.
        if (++reads % 10 == 0) {
            ASSERT_EQ(QuarnelSeek(file.handle(), -3, -1, QUARNEL_SEEK_CURRENT),
                      static_cast<int64_t>(seen.size() - 3));
            // Drops the three bytes the seek went back over, so they are read and compared again.
            // Without this the text would hold them twice.
            seen.resize(seen.size() - 3);
        }
    }
    EXPECT_EQ(seen, content);
}

TEST(KernelFiles, WritesReachTheFileAtOnceAndReadsSeeThem) {
    ScratchDir dir;
    const std::string path = dir.write("rw.xbm", pattern(100));
    Ledger ledger;
    const int32_t h = openPath(path, QUARNEL_OPEN_READ_WRITE, kSavePermission);
    ASSERT_GE(h, 0);
    char buffer[10] = {};
    ASSERT_EQ(QuarnelRead(h, buffer, 10), 10);  // fills the read buffer
    ASSERT_EQ(QuarnelSeek(h, 2, 0, QUARNEL_SEEK_START), 2);
    ASSERT_EQ(QuarnelWrite(h, "ABC", 3), 3);
    // The write started at 2, not where the first read had left the position, and moved it on by
    // three.
    EXPECT_EQ(positionOf(h), 5);
    // Seen by another reader before the handle is closed: a write inside what the file held
    // at open is never held back.
    EXPECT_EQ(xbmtest::readFile(path).substr(0, 6), pattern(2) + "ABC" + pattern(6).substr(5));
    ASSERT_EQ(QuarnelSeek(h, 0, 0, QUARNEL_SEEK_START), 0);
    ASSERT_EQ(QuarnelRead(h, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), pattern(2) + "ABC" + pattern(6).substr(5))
        << "a read after a write returned stale bytes";
    QuarnelClose(h);
    EXPECT_LEDGER_BALANCED(ledger);
}

#ifndef _WIN32
// A save writes pieces past the end of the file; those may wait in the handle, but the handle
// itself sees them at once, and the file holds every accepted byte after the close.
TEST(KernelFiles, AppendedWritesAreSeenByTheHandleAndWholeAfterClose) {
    ScratchDir dir;
    const std::string path = dir.path() + "/grow.xbm";
    Ledger ledger;
    const int32_t h = openPath(path, kSaveFlags, kSavePermission);
    ASSERT_GE(h, 0);
    std::string want;
    for (size_t piece = 0; piece < 400;
         ++piece) {  // 400 KB: past the buffer and several reservations
        // The lengths vary between 996 and 1006 bytes, so the pieces do not line up with a buffer
        // and its edge falls at different places within them.
        const std::string text = pattern(1000 + piece % 7).substr(piece % 5);
        ASSERT_EQ(QuarnelWrite(h, text.data(), static_cast<uint32_t>(text.size())),
                  static_cast<int32_t>(text.size()));
        want += text;
        // True for pieces 3, 100, 197, 294 and 391. Checking only now and then leaves long runs of
        // writes that may gather, with no seek or read in between.
        if (piece % 97 == 3) {
            const auto size = static_cast<int64_t>(want.size());
            // The end must include bytes that still wait in the handle, so it has to equal
            // everything accepted so far.
            EXPECT_EQ(QuarnelSeek(h, 0, 0, QUARNEL_SEEK_END), size) << "after piece " << piece;
            char head[8] = {};
            ASSERT_EQ(QuarnelSeek(h, static_cast<int32_t>(size - 8), 0, QUARNEL_SEEK_START),
                      size - 8);
            // Reading the last eight bytes also brings the position back to the end, where the
            // next piece must go. Another length or offset here would make the next write
            // overwrite data.
            ASSERT_EQ(QuarnelRead(h, head, 8), 8);
            EXPECT_EQ(std::string(head, 8), want.substr(want.size() - 8))
                << "after piece " << piece;
            EXPECT_EQ(QuarnelRead(h, head, 8), 0) << "read past the end after piece " << piece;
        }
    }
    QuarnelClose(h);
    EXPECT_EQ(xbmtest::readFile(path), want);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_blocks counts units of 512 bytes. The allowance of 64 KiB leaves room for the file
    // system's own rounding, but not for a large reservation that was never given back.
    EXPECT_LT(static_cast<int64_t>(info.st_blocks) * 512, info.st_size + 65536)
        << "room reserved for the writes stayed allocated after the close";
    EXPECT_LEDGER_BALANCED(ledger);
}

// Writes that may wait must not hide a refusal until the close: past the process's file size
// limit the write that meets it fails, and the file holds exactly what was accepted.
TEST(KernelFiles, AWritePastTheFileSizeLimitFailsAtOnce) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit lower = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    lower.rlim_cur = 20000;
    // The soft limit may not exceed the hard one, so with a hard limit below 20000 this value
    // could not be set.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < lower.rlim_cur) GTEST_SKIP();
    // By default this signal ends the process. Ignored, it lets the write fail with EFBIG instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    ScratchDir dir;
    const std::string path = dir.path() + "/limited.xbm";
    // The handle is not asserted here, because leaving the test now would keep the lowered limit
    // and the ignored signal for every later test. The assertion waits until both are restored.
    const int32_t h = openPath(path, kSaveFlags, kSavePermission);
    int64_t accepted = 0;
    bool refused = false;
    const std::string piece = pattern(1024);
    uint32_t reason = 0;
    for (int i = 0; h >= 0 && i < 40 && !refused; ++i) {
        (void)QuarnelSystemError();
        // Nineteen writes make 19456 bytes, so the twentieth has room for only 544 and comes back
        // short. That short count is the refusal, and its bytes still count as accepted, for 20000
        // in total.
        const int32_t n = QuarnelWrite(h, piece.data(), 1024);
        if (n > 0) accepted += n;
        refused = n != 1024;
        // Fetched right after the refused write, before any other call can replace it. The reason
        // is handed out once, which is also why it is emptied before each write.
        if (refused) reason = QuarnelSystemError();
    }
    // Closed while the limit still holds, so any byte that was accepted but only waiting above the
    // limit would be lost here and show in the file size below.
    if (h >= 0) QuarnelClose(h);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_GE(h, 0);
    EXPECT_TRUE(refused) << "40 KiB of writes accepted under a 20000-byte limit";
    EXPECT_EQ(accepted, 20000);
    EXPECT_EQ(reason, static_cast<uint32_t>(EFBIG)) << "the refusal lost the system's reason";
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), accepted)
        << "bytes reported as written were lost at the close";
}
#endif

// ---------------------------------------------------------------------------------------------
// Heap

struct AllocCase {
    uint32_t count;
    uint32_t size;
    bool wantBlock;
};

TEST(KernelHeap, AllocatesCheckedProductsAndCountsLiveBlocks) {
    // The refused products do not fit in 32 bits. 65536 x 65536 would wrap to 0, and 0x10001 x
    // 0x10000 to 0x10000, a plausible size for a block that is far too small. A product of zero is
    // not a failure and still gives a block.
    const AllocCase cases[] = {
        {1, 16, true},           {16, 1, true},           {0, 16, true},
        {16, 0, true},           {1024, 1024, true},      {65536, 65536, false},
        {0xFFFFFFFFu, 2, false}, {2, 0x80000000u, false}, {0x10001, 0x10000, false},
    };
    for (const auto& c : cases) {
        const int64_t before = QuarnelLiveBlocks();
        void* block = QuarnelAlloc(c.count, c.size, __LINE__, u"kernel_test");
        EXPECT_EQ(block != nullptr, c.wantBlock) << c.count << " x " << c.size;
        EXPECT_EQ(QuarnelLiveBlocks(), before + (block != nullptr ? 1 : 0))
            << c.count << " x " << c.size;
        if (block != nullptr && c.count != 0 && c.size != 0) {
            // This product is computed in 32 bits, which is enough because the largest accepted
            // case is 1 MiB.
            QuarnelFill(block, 0x5A, c.count * c.size);  // the whole block is usable
        }
        // In the refused cases this frees a null pointer, which must leave the count as it is.
        QuarnelFree(block, __LINE__, u"kernel_test");
        EXPECT_EQ(QuarnelLiveBlocks(), before) << c.count << " x " << c.size;
    }
}

// A zero-byte request returns a real block, so null from QuarnelAlloc keeps the single meaning of
// failure. Each such block is counted and must be freed like any other.
TEST(KernelHeap, ZeroByteBlocksAreDistinct) {
    Ledger ledger;
    void* a = QuarnelAlloc(0, 1, __LINE__, u"kernel_test");
    void* b = QuarnelAlloc(1, 0, __LINE__, u"kernel_test");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    QuarnelFree(a, __LINE__, u"kernel_test");
    QuarnelFree(b, __LINE__, u"kernel_test");
    QuarnelFree(nullptr, __LINE__, u"kernel_test");
    EXPECT_LEDGER_BALANCED(ledger);
}

TEST(KernelHeap, FillAndCopy) {
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QuarnelFill(bytes + 1, 0x1AB, 3);  // the value is taken as a byte
    const unsigned char filled[8] = {1, 0xAB, 0xAB, 0xAB, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(bytes, filled, 8), 0) << xbmtest::hex(bytes, 8);
    // The target starts two bytes into the source. A plain forward loop would read bytes it had
    // already overwritten and end with 1, 0xAB, 1, 0xAB, 1, 0xAB, 1, 8; the copy must behave as if
    // the source were saved first.
    QuarnelCopy(bytes + 2, bytes, 5);  // overlapping ranges
    const unsigned char copied[8] = {1, 0xAB, 1, 0xAB, 0xAB, 0xAB, 5, 8};
    EXPECT_EQ(std::memcmp(bytes, copied, 8), 0) << xbmtest::hex(bytes, 8);
    // With a length of zero, null pointers must be accepted and nothing touched.
    QuarnelFill(nullptr, 0, 0);
    QuarnelCopy(nullptr, nullptr, 0);
}

TEST(KernelPalette, InstallsTheColours) {
    // Every field starts at zero, so the width can show whether the call wrote outside the
    // palette.
    BitmapRecord bitmap{};
    const uint32_t colours[2] = {0x00FFFFFFu, 0};
    QuarnelSetPalette(&bitmap, colours, 2);
    EXPECT_EQ(bitmap.paletteCount, 2);
    EXPECT_EQ(bitmap.palette[0], 0x00FFFFFFu);
    EXPECT_EQ(bitmap.palette[1], 0u);
    EXPECT_EQ(bitmap.width, 0) << "the palette call touched the image fields";
}

// ---------------------------------------------------------------------------------------------
// Planned failures

struct FaultCase {
    const char* what;
    QuarnelOperation operation;
};

// Performs one call of the operation and says whether it failed the way a plan makes it fail.
bool callFails(QuarnelOperation operation, const std::string& path, int32_t handle) {
    // Each branch makes exactly one call of the operation asked for, which the tests that count
    // calls rely on. Other kernel calls in a branch, such as the seek before a read, count under
    // their own operation.
    switch (operation) {
        case QUARNEL_OP_ALLOC: {
            void* block = QuarnelAlloc(1, 8, __LINE__, u"kernel_test");
            QuarnelFree(block, __LINE__, u"kernel_test");
            return block == nullptr;
        }
        case QUARNEL_OP_OPEN: {
            const int32_t h = openPath(path, kLoadFlags, kLoadPermission);
            // After a planned failure this closes -1, which does nothing, so both outcomes can
            // share the line.
            QuarnelClose(h);
            return h == -1;
        }
        case QUARNEL_OP_READ: {
            char c = 0;
            (void)QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START);
            // The seek before it goes back to the start, so there is always a byte to read, and
            // only -1 counts as the planned failure, not the 0 of a read at the end.
            return QuarnelRead(handle, &c, 1) == -1;
        }
        case QUARNEL_OP_SEEK:
            return QuarnelSeek(handle, 3, 0, QUARNEL_SEEK_START) < 0;
        case QUARNEL_OP_WRITE: {
            (void)QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_START);
            // A planned write failure returns a short count, so anything other than 10 is a
            // failure. The bytes are those the file already holds, so even half a write leaves its
            // content unchanged for the next call.
            return QuarnelWrite(handle, "0123456789", 10) != 10;
        }
        default:
            return false;
    }
}

TEST(KernelFaults, EachPlannedFailureHitsExactlyTheNthCall) {
    const FaultCase cases[] = {
        {"allocation", QUARNEL_OP_ALLOC}, {"open", QUARNEL_OP_OPEN},   {"read", QUARNEL_OP_READ},
        {"seek", QUARNEL_OP_SEEK},        {"write", QUARNEL_OP_WRITE},
    };
    ScratchDir dir;
    const std::string path = dir.write("f.xbm", "0123456789");
    // One handle serves all the cases and must therefore both read and write. It is opened before
    // any plan is armed and closed after the last case.
    const int32_t handle = openPath(path, QUARNEL_OPEN_READ_WRITE, kSavePermission);
    ASSERT_GE(handle, 0);
    for (const auto& c : cases) {
        FaultPlanReset reset;
        Ledger ledger;
        QuarnelFailNone();
        // The count starts when the plan is armed: calls 1 and 2 pass, call 3 fails, and the plan
        // is then spent, so calls 4 and 5 pass again.
        QuarnelFailNth(c.operation, 3);
        std::string outcomes;
        for (int i = 0; i < 5; ++i) outcomes += callFails(c.operation, path, handle) ? 'F' : '.';
        EXPECT_EQ(outcomes, "..F..") << c.what;
        QuarnelFailNth(c.operation, 1);
        QuarnelFailNth(c.operation, 0);  // disarms
        EXPECT_FALSE(callFails(c.operation, path, handle)) << c.what << " after disarming";
        QuarnelFailNth(c.operation, 1);
        QuarnelFailNone();
        // QuarnelFailNone clears the call counts together with the plans, so the single call below
        // brings the count to exactly 1.
        EXPECT_EQ(QuarnelCalls(c.operation), 0) << c.what;
        EXPECT_FALSE(callFails(c.operation, path, handle)) << c.what << " after QuarnelFailNone";
        EXPECT_EQ(QuarnelCalls(c.operation), 1) << c.what;
        EXPECT_LEDGER_BALANCED(ledger);
    }
    QuarnelClose(handle);
}

TEST(KernelFaults, AFailedWriteStoresHalfAndReportsIt) {
    FaultPlanReset reset;
    ScratchDir dir;
    const std::string path = dir.path() + "/short.xbm";
    const int32_t h = openPath(path, kSaveFlags, kSavePermission);
    ASSERT_GE(h, 0);
    QuarnelFailNth(QUARNEL_OP_WRITE, 1);
    // Half of ten bytes is stored and reported, so a caller meets a short count here and not -1.
    EXPECT_EQ(QuarnelWrite(h, "0123456789", 10), 5);
    QuarnelFailNth(QUARNEL_OP_WRITE, 1);
    // Half of one byte rounds down to 0, and the file gets nothing from this write.
    EXPECT_EQ(QuarnelWrite(h, "x", 1), 0);
    QuarnelClose(h);
    EXPECT_EQ(xbmtest::readFile(path), "01234");
}

TEST(KernelFaults, PlansBelongToTheirThread) {
    FaultPlanReset reset;
    QuarnelFailNth(QUARNEL_OP_ALLOC, 1);
    // Both start at values the checks below reject, so they pass only if the thread really ran and
    // set them.
    bool otherFailed = true;
    int64_t otherCalls = -1;
    std::thread other([&] {
        void* block = QuarnelAlloc(1, 1, __LINE__, u"kernel_test");
        otherFailed = block == nullptr;
        QuarnelFree(block, __LINE__, u"kernel_test");
        // Read inside the thread, because the calls are counted for each thread apart.
        otherCalls = QuarnelCalls(QUARNEL_OP_ALLOC);
    });
    other.join();
    EXPECT_FALSE(otherFailed) << "another thread's plan hit this one";
    EXPECT_EQ(otherCalls, 1);
    EXPECT_EQ(QuarnelCalls(QUARNEL_OP_ALLOC), 0) << "the other thread's call was counted here";
    // This is the first allocation on this thread, so the plan armed at the top hits it now. It
    // must come last: it uses up the plan and would raise the count checked just above.
    EXPECT_EQ(QuarnelAlloc(1, 1, __LINE__, u"kernel_test"), nullptr) << "the plan was lost";
}

// ---------------------------------------------------------------------------------------------
// The system's reasons

#ifdef _WIN32
constexpr uint32_t kNoSuchFile = 2;    // ERROR_FILE_NOT_FOUND
constexpr uint32_t kNoSuchFolder = 3;  // ERROR_PATH_NOT_FOUND
#else
// POSIX answers a missing file and a missing folder with the same error, while Windows tells them
// apart, hence two constants.
constexpr uint32_t kNoSuchFile = ENOENT;
constexpr uint32_t kNoSuchFolder = ENOENT;
#endif

struct ReasonCase {
    const char* what;
    std::function<bool(const std::string& folder)> fails;  // true when the call failed
    // Zero means that no reason from the system is expected.
    uint32_t want;
};

TEST(KernelErrors, EachFailingCallKeepsTheSystemsReason) {
    const ReasonCase cases[] = {
        {"opening a missing file",
         [](const std::string& folder) {
             return openPath(folder + "/none", kLoadFlags, kLoadPermission) < 0;
         },
         kNoSuchFile},
        {"creating a file in a missing folder",
         [](const std::string& folder) {
             return openPath(folder + "/none/a.xbm", kSaveFlags, kSavePermission) < 0;
         },
         kNoSuchFolder},
#ifndef _WIN32
        {"opening a folder",
         [](const std::string& folder) {
             return openPath(folder, kLoadFlags, kLoadPermission) < 0;
         },
         EISDIR},
        {"opening below a file",
         [](const std::string& folder) {
             return openPath(folder + "/a.xbm/b.xbm", kLoadFlags, kLoadPermission) < 0;
         },
         ENOTDIR},
        {"a name with an unpaired surrogate",
         [](const std::string& folder) {
             // The hex escape ends at the dot, which is no hex digit, so the unit is 0xD800 and
             // stands unpaired.
             const std::u16string name = wide(folder) + u"/\xD800.xbm";
             return QuarnelOpen(name.c_str(), kSaveFlags, kSavePermission) < 0;
         },
         EILSEQ},
        {"reading a file opened for writing",
         [](const std::string& folder) {
             const int32_t h = openPath(folder + "/w.xbm", QUARNEL_OPEN_WRITE | QUARNEL_OPEN_CREATE,
                                        kSavePermission);
             char byte = 0;
             // A failed open makes this false, so trouble in the preparation is not mistaken for
             // the failure the case is about.
             const bool failed = h >= 0 && QuarnelRead(h, &byte, 1) < 0;
             // The close runs between the failure and the question for its reason, and a close
             // that succeeds must not wipe that reason.
             if (h >= 0) QuarnelClose(h);
             return failed;
         },
         EBADF},
#endif
#ifdef __linux__
        {"writing to a full device",
         [](const std::string&) {
             // Every write to this Linux device fails for lack of space, so the error can be had
             // without filling a disk. The device exists already, so no create flag is given.
             const int32_t h = openPath("/dev/full", QUARNEL_OPEN_WRITE, kSavePermission);
             const bool failed = h >= 0 && QuarnelWrite(h, "x", 1) < 0;
             if (h >= 0) QuarnelClose(h);
             return failed;
         },
         ENOSPC},
#endif
        // The kernel's own refusals give no reason, and leave none of an earlier failure.
        {"reading an unknown handle",
         [](const std::string&) {
             char byte = 0;
             return QuarnelRead(1 << 30, &byte, 1) < 0;
         },
         0},
        {"seeking before the start",
         [](const std::string& folder) {
             const int32_t h = openPath(folder + "/a.xbm", kLoadFlags, kLoadPermission);
             const bool failed = h >= 0 && QuarnelSeek(h, -1, -1, QUARNEL_SEEK_START) < 0;
             if (h >= 0) QuarnelClose(h);
             return failed;
         },
         0},
        {"an empty name",
         [](const std::string&) { return QuarnelOpen(u"", kLoadFlags, kLoadPermission) < 0; }, 0},
    };
    ScratchDir dir;
    (void)dir.write("a.xbm", "content");
    for (const auto& c : cases) {
        Ledger ledger;
        // An earlier failure's reason, which the case's own must replace.
        ASSERT_LT(openPath(dir.path() + "/earlier", kLoadFlags, kLoadPermission), 0);
        EXPECT_TRUE(c.fails(dir.path())) << c.what << ": did not fail";
        // The first call hands the reason over and clears it, so the order of these two checks
        // matters: the second must already find 0.
        EXPECT_EQ(QuarnelSystemError(), c.want) << c.what;
        EXPECT_EQ(QuarnelSystemError(), 0u) << c.what << ": not forgotten once given";
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

TEST(KernelErrors, ACallThatSucceedsLeavesTheReason) {
    ScratchDir dir;
    const std::string path = dir.write("a.xbm", "content");
    (void)QuarnelSystemError();
    // Sets the reason that the successful calls below must leave in place.
    ASSERT_LT(openPath(dir.path() + "/none", kLoadFlags, kLoadPermission), 0);
    const int32_t h = openPath(path, kLoadFlags, kLoadPermission);
    ASSERT_GE(h, 0);
    char bytes[7] = {};
    EXPECT_EQ(QuarnelRead(h, bytes, 7), 7);
    // An open, a read, a seek and a close have then all succeeded since the failure, and the
    // reason must still be that of the missing file.
    EXPECT_EQ(QuarnelSeek(h, 0, 0, QUARNEL_SEEK_END), 7);
    QuarnelClose(h);
    EXPECT_EQ(QuarnelSystemError(), kNoSuchFile);
}

TEST(KernelErrors, PlannedFailuresGiveNoReason) {
    const FaultCase cases[] = {
        {"open", QUARNEL_OP_OPEN},
        {"read", QUARNEL_OP_READ},
        {"seek", QUARNEL_OP_SEEK},
        {"write", QUARNEL_OP_WRITE},
    };
    ScratchDir dir;
    const std::string path = dir.write("f.xbm", "0123456789");
    const int32_t handle = openPath(path, QUARNEL_OPEN_READ_WRITE, kSavePermission);
    ASSERT_GE(handle, 0);
    for (const auto& c : cases) {
        FaultPlanReset reset;
        // This failure must come before the plan is armed. In the open case it would otherwise use
        // up the plan itself, and callFails would then succeed.
        ASSERT_LT(openPath(dir.path() + "/none", kLoadFlags, kLoadPermission), 0);
        QuarnelFailNth(c.operation, 1);
        EXPECT_TRUE(callFails(c.operation, path, handle)) << c.what;
        // A planned failure never reaches the system, so it must clear the older reason and put
        // none in its place.
        EXPECT_EQ(QuarnelSystemError(), 0u) << c.what << ": an older failure's reason stood in";
    }
    QuarnelClose(handle);
}

TEST(KernelErrors, ReasonsBelongToTheirThread) {
    ScratchDir dir;
    (void)QuarnelSystemError();
    uint32_t otherReason = 0;
    // Both the failing open and the question for its reason run on the new thread, since a reason
    // is given only to the thread whose call failed.
    std::thread other([&] {
        (void)QuarnelSystemError();
        if (openPath(dir.path() + "/none", kLoadFlags, kLoadPermission) < 0) {
            otherReason = QuarnelSystemError();
        }
    });
    other.join();
    EXPECT_EQ(otherReason, kNoSuchFile);
    // This thread emptied its own reason at the start and has had no failure since, so anything
    // but 0 would have come from the other thread.
    EXPECT_EQ(QuarnelSystemError(), 0u) << "another thread's failure was given here";
}

}  // namespace
