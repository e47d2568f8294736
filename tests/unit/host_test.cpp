// The stand-in host's own: the words of a failure name the system's reason for every file
// operation, not only the open; a Bitmap is a value whatever its storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "xbmfilter/filterhost.h"
#include "xbmfilter/quarnel_testing.h"

namespace {

using xbmtest::FaultPlanReset;
using xbmtest::Ledger;
using xbmtest::ScratchDir;

// Opens the module on the first call and shares it between tests; should the open throw, the next
// call tries again. The test that sets limits opens a module of its own.
const xbmhost::Module& module() {
    static const xbmhost::Module loaded = xbmhost::Module::open(XBM_MODULE_PATH);
    return loaded;
}

// Width 9 takes two bytes a row. Row 0 is 0x01, 0x00, ink at x = 0 alone; row 1 is 0xff, 0x01, ink
// from x = 0 to 8, the last from bit 0 of the second byte.
constexpr char kSmall[] =
    "#define a_width 9\n#define a_height 2\nstatic char a_bits[] = {0x01,0x00,0xff,0x01};\n";

// A failing call and the exact words it must give. Each call is handed the scratch folder, needed
// or not, so one loop can run them all.
struct WordsCase {
    const char* what;
    std::function<xbmhost::Status(const std::string& folder)> call;
    int32_t code;
    std::string message;
};

// The callback answers true to any bytes, and the other outputs are dropped, since the callers
// compare only the status.
xbmhost::Status probeWithHead(const std::string& file) {
    uint8_t head[16] = {};
    size_t got = 0;
    bool probed = false;
    xbmhost::ImageInfo info;
    return module().probe(
        file, head, sizeof head, got, [](const uint8_t*, size_t) { return true; }, info, probed);
}

// The sink drops the rows and reports success, so a failing status does not come from the sink.
xbmhost::Status streamed(const std::string& file) {
    return module().stream(file, [](const uint8_t*, int32_t, uint32_t) { return FLT_SUCCESS; });
}

#ifndef _WIN32
std::string reason(int code) { return std::generic_category().message(code); }

// Reading this process's own memory at offset 0, which nothing maps, fails with EIO after an
// open that succeeds: a read error every Linux system can make.
constexpr char kUnreadable[] = "/proc/self/mem";

TEST(HostWords, EveryFileFailureNamesTheSystemsReason) {
    const std::string unreadable = "the file could not be read: " + reason(EIO) + " (FLT_ERR_READ)";
    // A folder must count as an open failure with EISDIR, although POSIX lets a directory be
    // opened for reading. /dev/full opens like a plain file and fails its writes with ENOSPC, so
    // that row expects the write code and not the open code.
    const WordsCase cases[] = {
        {"probing a folder",
         [](const std::string& folder) {
             xbmhost::ImageInfo info;
             return module().probe(folder, info);
         },
         FLT_ERR_OPEN, "the file could not be opened: " + reason(EISDIR) + " (FLT_ERR_OPEN)"},
        {"saving into a missing folder",
         [](const std::string& folder) {
             return module().save(folder + "/none/a.xbm", xbmhost::Bitmap(8, 1));
         },
         FLT_ERR_OPEN, "the file could not be created: " + reason(ENOENT) + " (FLT_ERR_OPEN)"},
        {"probing a handle open for writing only",
         [](const std::string& folder) {
             const std::u16string name = xbmtest::wide(folder + "/w.xbm");
             // Opened for writing only, so the open succeeds and the first read fails with EBADF.
             // The test opened the handle and closes it itself, once the status is held.
             const int32_t h = QuarnelOpen(name.c_str(), QUARNEL_OPEN_WRITE | QUARNEL_OPEN_CREATE,
                                           QUARNEL_PERMIT_WRITE);
             xbmhost::ImageInfo info;
             xbmhost::Status status = module().probeHandle(h, info);
             QuarnelClose(h);
             return status;
         },
         FLT_ERR_READ, "the file could not be read: " + reason(EBADF) + " (FLT_ERR_READ)"},
#ifdef __linux__
        {"probing",
         [](const std::string&) {
             xbmhost::ImageInfo info;
             return module().probe(kUnreadable, info);
         },
         FLT_ERR_READ, unreadable},
        {"the host's look at the first bytes",
         [](const std::string&) { return probeWithHead(kUnreadable); }, FLT_ERR_READ, unreadable},
        {"loading",
         [](const std::string&) {
             xbmhost::Bitmap bitmap;
             return module().load(kUnreadable, bitmap);
         },
         FLT_ERR_READ, unreadable},
        {"streaming", [](const std::string&) { return streamed(kUnreadable); }, FLT_ERR_READ,
         unreadable},
        {"saving to a full device",
         [](const std::string&) { return module().save("/dev/full", xbmhost::Bitmap(8, 1)); },
         FLT_ERR_WRITE,
         "the file could not be written in full: " + reason(ENOSPC) + " (FLT_ERR_WRITE)"},
#endif
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        Ledger ledger;
        const xbmhost::Status status = c.call(dir.path());
        EXPECT_EQ(status.code, c.code) << c.what << ": " << status.message;
        EXPECT_EQ(status.message, c.message) << c.what;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}
#endif

// A failure the kernel planned has no reason of the system's, and one met by an earlier call
// does not stand in for it.
TEST(HostWords, AFailureWithoutAReasonKeepsTheCodesWords) {
    enum class Call { probe, load, save };
    struct PlannedCase {
        const char* what;
        QuarnelOperation operation;
        Call call;
        int32_t code;
    };
    const PlannedCase cases[] = {
        {"an open", QUARNEL_OP_OPEN, Call::probe, FLT_ERR_OPEN},
        {"a read", QUARNEL_OP_READ, Call::load, FLT_ERR_READ},
        {"a write", QUARNEL_OP_WRITE, Call::save, FLT_ERR_WRITE},
    };
    ScratchDir dir;
    const std::string file = dir.write("a.xbm", kSmall);
    // Makes fresh outputs each time, so nothing left by an earlier run can pass for a result of
    // this one.
    const auto run = [&](Call call) {
        xbmhost::ImageInfo info;
        xbmhost::Bitmap bitmap;
        switch (call) {
            case Call::probe:
                return module().probe(file, info);
            case Call::load:
                return module().load(file, bitmap);
            case Call::save:
                return module().save(dir.path() + "/out.xbm", xbmhost::Bitmap(8, 1));
        }
        return xbmhost::Status{};
    };
    for (const auto& c : cases) {
        FaultPlanReset reset;
        Ledger ledger;
        QuarnelFailNone();
        // A run with no failure planned proves that the call works and makes the operations to be
        // counted. With a count of 3, the loop fails the first, then the second, then the third.
        ASSERT_TRUE(run(c.call).ok()) << c.what;
        const int64_t calls = QuarnelCalls(c.operation);
        int met = 0;
        // Each call of the kind fails once, after a failure of the system's on this thread.
        for (int64_t n = 1; n <= calls; ++n) {
            xbmhost::ImageInfo info;
            // Leaves a reason of the system's behind on this thread for the planned failure to
            // pick up by mistake. Its message must differ from the code's bare words, or the
            // comparison further down would prove nothing.
            const xbmhost::Status missing = module().probe(dir.path() + "/none.xbm", info);
            ASSERT_EQ(missing.code, FLT_ERR_OPEN);
            ASSERT_NE(missing.message, xbmhost::resultWords(FLT_ERR_OPEN)) << "no reason given";
            // Planned only after the missing file is probed, so that probe's own open is not the
            // one made to fail.
            QuarnelFailNone();
            QuarnelFailNth(c.operation, n);
            const xbmhost::Status status = run(c.call);
            // A planned failure that comes out as another code, or as success, is passed by. The
            // count in met keeps the loop from passing without a single comparison.
            if (status.code != c.code) continue;
            ++met;
            EXPECT_EQ(status.message, xbmhost::resultWords(c.code)) << c.what << " " << n;
        }
        EXPECT_GT(met, 0) << c.what << ": no planned failure gave " << xbmhost::resultName(c.code);
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// What a program may hand the host that the module cannot take as it is: each is refused, or
// done, in the host's own words, and nothing is written under a name other than the one given.
TEST(HostInterface, RefusesWhatTheModuleCannotTakeAsItIs) {
    ScratchDir dir;
    const std::string file = dir.write("a.xbm", kSmall);
    // Adding the NUL as a char keeps it inside the string, 12 bytes long. Read as a C string the
    // name would stop at "nul", and a file saved under that name would show in the listing below.
    const std::string nul = std::string("nul") + '\0' + "tail.xbm";
    const std::string opened =
        "the file could not be opened: the name holds a NUL byte (FLT_ERR_OPEN)";
    const std::string created =
        "the file could not be created: the name holds a NUL byte (FLT_ERR_OPEN)";
    const auto sink = [](const uint8_t*, int32_t, uint32_t) { return int32_t{FLT_SUCCESS}; };
    struct Case {
        const char* what;
        std::function<xbmhost::Status(const std::string& folder)> call;
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {"saving a bitmap of width 0",
         [](const std::string& folder) {
             // A width of 0 is no error for a save: the file is made, and the listing at the end
             // expects it.
             return module().save(folder + "/narrow.xbm", xbmhost::Bitmap(0, 8));
         },
         FLT_SUCCESS, ""},
        {"probing a name with a NUL byte",
         [&](const std::string& folder) {
             xbmhost::ImageInfo info;
             return module().probe(folder + "/" + nul, info);
         },
         FLT_ERR_OPEN, opened},
        {"the look at the first bytes of a name with a NUL byte",
         [&](const std::string& folder) { return probeWithHead(folder + "/" + nul); }, FLT_ERR_OPEN,
         opened},
        {"loading a name with a NUL byte",
         [&](const std::string& folder) {
             xbmhost::Bitmap bitmap;
             return module().load(folder + "/" + nul, bitmap);
         },
         FLT_ERR_OPEN, opened},
        {"streaming a name with a NUL byte",
         [&](const std::string& folder) { return streamed(folder + "/" + nul); }, FLT_ERR_OPEN,
         opened},
        {"streaming a probed file by a name with a NUL byte",
         [&](const std::string& folder) {
             xbmhost::ImageInfo info;
             EXPECT_TRUE(module().probe(file, info).ok());
             // Up to its NUL this names the file just probed, so a host that cut the name there
             // would stream it and succeed.
             return module().streamProbed(folder + "/a.xbm" + '\0' + "x", info, sink);
         },
         FLT_ERR_OPEN, opened},
        {"saving to a name with a NUL byte",
         [&](const std::string& folder) {
             return module().save(folder + "/" + nul, xbmhost::Bitmap(8, 1));
         },
         FLT_ERR_OPEN, created},
        {"streaming a probed file at a size the program made",
         [&](const std::string&) {
             xbmhost::ImageInfo info;
             EXPECT_TRUE(module().probe(file, info).ok());
             // Height 2 stays from the probe, hence the 0 x 2 of the message: the size is judged
             // as the program hands it over, though the file itself can be loaded.
             info.width = 0;
             return module().streamProbed(file, info, sink);
         },
         FLT_ERR_FORMAT,
         "the program asked to load an image of 0 x 2 pixels at 1 bits per pixel; a load needs "
         "a width and a height above 0 and 1 bit per pixel (FLT_ERR_FORMAT)"},
    };
    for (const auto& c : cases) {
        Ledger ledger;
        const xbmhost::Status status = c.call(dir.path());
        EXPECT_EQ(status.code, c.code) << c.what << ": " << status.message;
        EXPECT_EQ(status.message, c.message) << c.what;
        EXPECT_LEDGER_BALANCED(ledger);
    }
    std::vector<std::string> names;
    // Looks at the folder after all the cases: the fixture and the bitmap of width 0 are expected
    // and nothing else, so a refused save must leave no file behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator gives the names in no set order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.xbm", "narrow.xbm"}));
}

// A module is loaded only from a path that names one.
TEST(HostInterface, OpenRefusesAPathThatNamesNoModule) {
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    // The second path is the real module's up to its NUL, so cutting it there would load the
    // module and reach ADD_FAILURE.
    const Case cases[] = {
        {"an empty path", "", "cannot load the filter module: empty path"},
        {"a path with a NUL byte", std::string(XBM_MODULE_PATH) + '\0' + "tail",
         "cannot load the filter module: the path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        try {
            (void)xbmhost::Module::open(c.path);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bitmap

std::vector<uint8_t> pixelsOf(const xbmhost::Bitmap& bitmap) {
    // Goes through row() and rowBytes(), so bitmaps are compared by their rows' bytes, from row 0
    // on, however they are stored. An empty bitmap gives no bytes.
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        pixels.insert(pixels.end(), bitmap.row(y), bitmap.row(y) + bitmap.rowBytes());
    }
    return pixels;
}

// Inks where x * 3 + y is a multiple of 5: at width 13, x = 0, 5, 10 in row 0 and x = 3, 8 in row
// 1. Five neighbouring rows all differ, so swapped rows would show.
xbmhost::Bitmap drawn(int32_t width, int32_t height) {
    xbmhost::Bitmap bitmap(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) bitmap.setPixel(x, y, (x * 3 + y) % 5 == 0);
    }
    bitmap.palette[0] = 0x00102030u;
    return bitmap;
}

TEST(HostBitmap, IsAValue) {
    const xbmhost::Bitmap empty;
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 0);
    EXPECT_EQ(empty.rowBytes(), 0u);

    xbmhost::Bitmap original = drawn(13, 5);
    const std::vector<uint8_t> pixels = pixelsOf(original);
    // 13 pixels take 2 bytes a row, and 5 rows make 10.
    ASSERT_EQ(pixels.size(), 10u);

    xbmhost::Bitmap copy(original);
    EXPECT_EQ(pixelsOf(copy), pixels);
    EXPECT_EQ(copy.palette[0], 0x00102030u);
    EXPECT_NE(copy.row(0), original.row(0)) << "a copy shares the pixels";
    copy.setPixel(0, 0, !copy.pixel(0, 0));
    EXPECT_EQ(pixelsOf(original), pixels) << "writing the copy changed the original";

    // Starts at another size, so the assignment has to replace the size and the pixels together.
    xbmhost::Bitmap assigned(2, 2);
    assigned = original;
    EXPECT_EQ(assigned.width(), 13);
    EXPECT_EQ(pixelsOf(assigned), pixels);
    // A second name for the same object: an assignment that freed its own pixels before copying
    // would lose them here.
    const xbmhost::Bitmap& same = assigned;
    assigned = same;
    EXPECT_EQ(pixelsOf(assigned), pixels) << "assigned to itself";

    // Taken before the move; the same address afterwards shows that the pixels were handed over.
    const uint8_t* rows = original.row(0);
    xbmhost::Bitmap moved(std::move(original));
    EXPECT_EQ(moved.row(0), rows) << "a move copied the pixels";
    EXPECT_EQ(pixelsOf(moved), pixels);
    EXPECT_EQ(moved.palette[0], 0x00102030u);
    // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from Bitmap is empty
    EXPECT_EQ(original.width(), 0);
    EXPECT_EQ(original.height(), 0);

    xbmhost::Bitmap target(4, 4);
    target = std::move(moved);
    EXPECT_EQ(target.row(0), rows);
    EXPECT_EQ(pixelsOf(target), pixels);
    original = target;  // a moved-from Bitmap may be assigned to
    EXPECT_EQ(pixelsOf(original), pixels);
}

TEST(HostModule, AMovedModuleKeepsItsEntryPointsAndLimits) {
    ScratchDir dir;
    const std::string file = dir.write("a.xbm", kSmall);
    xbmhost::Module first = xbmhost::Module::open(XBM_MODULE_PATH);
    // The image has 9 * 2 = 18 pixels, within the 100 allowed here and above the 10 set at the
    // end.
    first.setLimits(xbmhost::Limits{100, 100});
    xbmhost::Module second(std::move(first));
    EXPECT_EQ(second.limits().maxPixels, 100u);
    xbmhost::Bitmap bitmap;
    ASSERT_TRUE(second.load(file, bitmap).ok());
    EXPECT_EQ(bitmap.width(), 9);
    EXPECT_TRUE(bitmap.pixel(0, 0));
    EXPECT_TRUE(bitmap.pixel(8, 1));
    first = std::move(second);
    EXPECT_TRUE(first.load(file, bitmap).ok());
    // Limits still act after both moves: 18 pixels exceed 10, so the load that succeeded a line
    // earlier is now refused.
    first.setLimits(xbmhost::Limits{10, 10});
    const xbmhost::Status refused = first.load(file, bitmap);
    EXPECT_EQ(refused.code, FLT_ERR_NO_MEMORY) << refused.message;
}

}  // namespace
