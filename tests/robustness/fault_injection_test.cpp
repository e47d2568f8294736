// Every entry point on every fixture, with the n-th kernel operation of each kind failing, for
// every n until the call no longer reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "xbm/xbm.h"
#include "fuzz_cases.h"
#include "robustness/robustness_fixtures.h"
#include "support/fixtures.h"

namespace {

using xbmrobust::Fixture;
using xbmrobust::kFixtures;

constexpr QuarnelOperation kOperations[] = {QUARNEL_OP_ALLOC, QUARNEL_OP_OPEN, QUARNEL_OP_READ,
                                            QUARNEL_OP_WRITE, QUARNEL_OP_SEEK};
// No call of ours makes anywhere near this many kernel calls of one kind.
constexpr int64_t kMaxCalls = 100000;
// The host's handle stands here when it asks for the probe: away from where the probe seeks.
constexpr int64_t kProbeEntry = 7;

const char* nameOf(QuarnelOperation operation) {
    switch (operation) {
    case QUARNEL_OP_ALLOC: return "alloc";
    case QUARNEL_OP_OPEN: return "open";
    case QUARNEL_OP_READ: return "read";
    case QUARNEL_OP_WRITE: return "write";
    case QUARNEL_OP_SEEK: return "seek";
    default: return "?";
    }
}

std::string label(const char* file, QuarnelOperation operation, int64_t n) {
    return std::string(file) + ", " + nameOf(operation) + " #" + std::to_string(n) + " failing";
}

// Fails the n-th call of one operation on this thread while it lives; says whether it came.
class Planned {
public:
    Planned(QuarnelOperation operation, int64_t n) : operation_(operation), n_(n) {
        QuarnelFailNone();
        if (n_ > 0) QuarnelFailNth(operation_, n_);
    }
    ~Planned() { QuarnelFailNone(); }
    Planned(const Planned&) = delete;
    Planned& operator=(const Planned&) = delete;
    // Read before the plan ends: the counts go with it.
    void settle() {
        calls_ = QuarnelCalls(operation_);
        fired_ = n_ > 0 && calls_ >= n_;
        seeks_ = QuarnelCalls(QUARNEL_OP_SEEK);
        QuarnelFailNone();
    }
    [[nodiscard]] bool fired() const { return fired_; }
    [[nodiscard]] int64_t seeks() const { return seeks_; }
    [[nodiscard]] int64_t calls() const { return calls_; }

private:
    QuarnelOperation operation_;
    int64_t n_;
    bool fired_ = false;
    int64_t seeks_ = 0;
    int64_t calls_ = 0;
};

// How many calls of the operation the call makes on an intact kernel: the sweep must fail each.
template <typename Call>
int64_t callsOf(QuarnelOperation operation, Call call) {
    Planned plan(operation, 0);
    call();
    plan.settle();
    return plan.calls();
}

struct Probed {
    int32_t rc = 0;
    FileInfo info{};
    int64_t position = 0;
    bool fired = false;
    int64_t seeks = 0;
    int64_t calls = 0;
    std::string leaks;
};

Probed probeWith(const std::string& path, QuarnelOperation operation, int64_t n) {
    Probed out;
    const std::u16string name = xbmtest::wide(path);
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    EXPECT_GE(handle, 0) << "cannot open " << path;
    (void)QuarnelSeek(handle, static_cast<int32_t>(kProbeEntry), 0, QUARNEL_SEEK_START);
    std::memset(&out.info, 0x5A, sizeof out.info);
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &out.info;
    {
        const xbmfuzz::Ledger ledger;
        Planned plan(operation, n);
        out.rc = fltInfo(&request);
        plan.settle();
        out.fired = plan.fired();
        out.seeks = plan.seeks();
        out.calls = plan.calls();
        out.leaks = ledger.leaks();
    }
    out.position = QuarnelSeek(handle, 0, 0, QUARNEL_SEEK_CURRENT);
    QuarnelClose(handle);
    return out;
}

struct PromisedProbe {
    std::optional<int64_t> position;  // none where the final restore itself failed
    bool drawing = false;             // the probe saw a DXF drawing
};

// Where the probe leaves the file: the end of its own read, 0 after a drawing, the entry
// position when it had no buffer; a failed seek or read leaves the file where it stood.
PromisedProbe promisedProbe(const std::string& bytes, QuarnelOperation operation, int64_t n,
                            int64_t seeks) {
    const auto failing = [&](QuarnelOperation which, int64_t k) {
        return operation == which && n == k;
    };
    PromisedProbe promised;
    if (failing(QUARNEL_OP_ALLOC, 1)) {
        promised.position = kProbeEntry;
        return promised;
    }
    int64_t at = failing(QUARNEL_OP_SEEK, 1) ? kProbeEntry : 0;
    if (!failing(QUARNEL_OP_READ, 1)) {
        const auto size = static_cast<int64_t>(bytes.size());
        const int64_t count = std::clamp<int64_t>(size - at, 0, xbmfuzz::kProbeRead);
        promised.drawing = xbmfuzz::looksLikeDxf(
            std::string_view(bytes).substr(static_cast<size_t>(at), static_cast<size_t>(count)));
        at += count;
    }
    int64_t probeSeeks = 1;
    if (promised.drawing) {
        probeSeeks = 2;
        if (!failing(QUARNEL_OP_SEEK, 2)) at = 0;
    }
    if (operation == QUARNEL_OP_SEEK && n > probeSeeks && n == seeks) return promised;
    promised.position = at;
    return promised;
}

TEST(FaultInjection, ProbeKeepsItsPromisesWhateverFails) {
    for (const Fixture& fixture : kFixtures) {
        const std::string path = xbmrobust::fixturePath(fixture);
        const std::string bytes = xbmrobust::fixtureBytes(fixture);
        const Probed clean = probeWith(path, QUARNEL_OP_ALLOC, 0);
        ASSERT_EQ(clean.rc, fixture.probe) << fixture.file << ": fltInfo on an intact kernel";
        for (const QuarnelOperation operation : kOperations) {
            const int64_t calls = probeWith(path, operation, 0).calls;
            int64_t n = 1;
            for (; n <= kMaxCalls; ++n) {
                const Probed run = probeWith(path, operation, n);
                const std::string where = label(fixture.file, operation, n);
                EXPECT_EQ(run.leaks, "") << where;
                if (!run.fired) {
                    EXPECT_EQ(run.rc, clean.rc) << where << ": the call did not reach the failure";
                    EXPECT_EQ(std::memcmp(&run.info, &clean.info, sizeof run.info), 0) << where;
                    EXPECT_EQ(run.position, clean.position) << where;
                    break;
                }
                EXPECT_TRUE(xbmfuzz::listedCode(run.rc)) << where << ": have " << run.rc;
                const PromisedProbe promised = promisedProbe(bytes, operation, n, run.seeks);
                if (promised.drawing) {
                    EXPECT_EQ(run.rc, FLT_ERR_FORMAT) << where << ": a drawing";
                }
                if (promised.position) {
                    EXPECT_EQ(run.position, *promised.position) << where << ": file position";
                } else {
                    EXPECT_NE(run.rc, FLT_SUCCESS) << where << ": the restore failed unreported";
                }
                if (run.rc == FLT_SUCCESS) {
                    EXPECT_EQ(run.info.width, fixture.width) << where;
                    EXPECT_EQ(run.info.height, fixture.height) << where;
                }
                if (::testing::Test::HasFailure()) return;
            }
            EXPECT_EQ(n - 1, calls) << fixture.file << ": every " << nameOf(operation)
                                    << " of the intact run must have failed once";
        }
    }
}

int32_t loadCodeOf(QuarnelOperation operation) {
    switch (operation) {
    case QUARNEL_OP_ALLOC: return FLT_ERR_NO_MEMORY;
    case QUARNEL_OP_OPEN: return FLT_ERR_OPEN;
    case QUARNEL_OP_READ: return FLT_ERR_READ;
    case QUARNEL_OP_SEEK: return FLT_ERR_SEEK;
    default: return 0;
    }
}

TEST(FaultInjection, LoadReportsTheFailingOperation) {
    for (const Fixture& fixture : kFixtures) {
        const std::u16string name = xbmtest::wide(xbmrobust::fixturePath(fixture));
        xbmfuzz::LoadRun clean;
        ASSERT_EQ(xbmfuzz::load(name, fixture.width, fixture.height, clean), "") << fixture.file;
        ASSERT_EQ(clean.rc, fixture.load) << fixture.file << ": fltLoad on an intact kernel";
        ASSERT_EQ(clean.rows, fixture.rows) << fixture.file << ": rows on an intact kernel";
        for (const QuarnelOperation operation : kOperations) {
            const int64_t calls = callsOf(operation, [&] {
                xbmfuzz::LoadRun ignored;
                (void)xbmfuzz::load(name, fixture.width, fixture.height, ignored);
            });
            int64_t n = 1;
            for (; n <= kMaxCalls; ++n) {
                const std::string where = label(fixture.file, operation, n);
                xbmfuzz::LoadRun run;
                std::string broken;
                bool fired = false;
                bool lastSeek = false;
                {
                    Planned plan(operation, n);
                    broken = xbmfuzz::load(name, fixture.width, fixture.height, run);
                    plan.settle();
                    fired = plan.fired();
                    lastSeek = operation == QUARNEL_OP_SEEK && plan.seeks() == n;
                }
                EXPECT_EQ(broken, "") << where;
                if (!fired) {
                    EXPECT_EQ(run.rc, clean.rc) << where << ": the call did not reach the failure";
                    EXPECT_EQ(run.pixels, clean.pixels) << where;
                    break;
                }
                // A header parse that failed on its own keeps its code when the restore fails too.
                if (!(lastSeek && clean.rc != FLT_SUCCESS && run.rc == clean.rc)) {
                    EXPECT_EQ(run.rc, loadCodeOf(operation)) << where;
                }
                EXPECT_LE(run.rows, clean.rows) << where;
                EXPECT_TRUE(std::equal(run.pixels.begin(), run.pixels.end(), clean.pixels.begin()))
                    << where << ": rows before the failure differ";
                if (::testing::Test::HasFailure()) return;
            }
            EXPECT_EQ(n - 1, calls) << fixture.file << ": every " << nameOf(operation)
                                    << " of the intact run must have failed once";
        }
    }
}

int32_t saveCodeOf(QuarnelOperation operation) {
    switch (operation) {
    case QUARNEL_OP_ALLOC: return FLT_ERR_NO_WORK_MEMORY;
    case QUARNEL_OP_OPEN: return FLT_ERR_OPEN;
    case QUARNEL_OP_WRITE: return FLT_ERR_WRITE;
    case QUARNEL_OP_SEEK: return FLT_ERR_SEEK;
    default: return 0;
    }
}

struct SaveCase {
    std::string what;
    xbmfuzz::SavePlan plan;
};

std::vector<SaveCase> saveCases() {
    std::vector<SaveCase> cases;
    for (const Fixture& fixture : kFixtures) {
        if (fixture.load != FLT_SUCCESS) continue;
        xbmfuzz::LoadRun loaded;
        const std::u16string name = xbmtest::wide(xbmrobust::fixturePath(fixture));
        EXPECT_EQ(xbmfuzz::load(name, fixture.width, fixture.height, loaded), "") << fixture.file;
        xbmfuzz::SavePlan plan;
        plan.width = fixture.width;
        plan.height = fixture.height;
        plan.pixels = loaded.pixels;
        cases.push_back({fixture.file, plan});
    }
    xbmfuzz::SavePlan backward = cases.front().plan;
    backward.sourceOrientation = 0;
    backward.grey = 0;
    cases.push_back({"the first image, backward and inverted", backward});
    xbmfuzz::SavePlan along = backward;
    along.workOrientation = 6;
    cases.push_back({"the first image, rows along its width", along});
    xbmfuzz::SavePlan empty;
    empty.width = 8;
    cases.push_back({"an image without rows", empty});
    return cases;
}

TEST(FaultInjection, SaveCallsFinishOnceAndReportsTheFailingOperation) {
    const xbmtest::ScratchDir dir;
    const std::u16string name = xbmtest::wide(dir.path() + "/out.xbm");
    std::string identifier;
    ASSERT_TRUE(xbmfuzz::identifierOf(name, identifier));
    for (const SaveCase& c : saveCases()) {
        const std::string want = xbmfuzz::xbmTextOf(c.plan, identifier);
        for (const QuarnelOperation operation : kOperations) {
            const int64_t calls = callsOf(operation, [&] {
                xbmfuzz::SaveRun ignored;
                (void)xbmfuzz::save(name, c.plan, ignored);
            });
            int64_t n = 1;
            for (; n <= kMaxCalls; ++n) {
                const std::string where = label(c.what.c_str(), operation, n);
                std::remove((dir.path() + "/out.xbm").c_str());
                xbmfuzz::SaveRun run;
                std::string broken;
                bool fired = false;
                {
                    Planned plan(operation, n);
                    broken = xbmfuzz::save(name, c.plan, run);
                    plan.settle();
                    fired = plan.fired();
                }
                EXPECT_EQ(broken, "") << where;
                EXPECT_EQ(run.prepares, 1) << where;
                EXPECT_EQ(run.finishes, 1) << where << ": finish after prepare";
                if (!fired) {
                    EXPECT_EQ(run.rc, FLT_SUCCESS) << where << ": the call did not reach the failure";
                    EXPECT_EQ(xbmtest::readFile(dir.path() + "/out.xbm"), want) << where;
                    break;
                }
                EXPECT_EQ(run.rc, saveCodeOf(operation)) << where;
                if (::testing::Test::HasFailure()) return;
            }
            EXPECT_EQ(n - 1, calls) << c.what << ": every " << nameOf(operation)
                                    << " of the intact run must have failed once";
        }
    }
}

}  // namespace

namespace {

// The host's own failures: a row callback that stops at each row, a getRow that fails at each
// row, a prepare that fails. Each must end with the host's value and give everything back.
TEST(HostFailures, LoadEndsWithTheCallbacksValueAtEveryRow) {
    for (const Fixture& fixture : kFixtures) {
        const std::u16string name = xbmtest::wide(xbmrobust::fixturePath(fixture));
        xbmfuzz::LoadRun clean;
        ASSERT_EQ(xbmfuzz::load(name, fixture.width, fixture.height, clean), "") << fixture.file;
        for (int32_t stop = 0; stop < clean.rows; ++stop) {
            for (const int32_t value : {int32_t{0}, int32_t{2}, int32_t{FLT_ERR_FORMAT}, INT32_MIN}) {
                xbmfuzz::LoadRun run;
                const std::string where = std::string(fixture.file) + ", the callback returning " +
                                          std::to_string(value) + " at row " + std::to_string(stop);
                EXPECT_EQ(xbmfuzz::load(name, fixture.width, fixture.height, run, stop, value), "")
                    << where;
                EXPECT_EQ(run.rc, value) << where;
                EXPECT_EQ(run.rows, stop + 1) << where;
            }
        }
    }
}

TEST(HostFailures, SaveEndsWithTheHostsValueAndFinishesOnce) {
    const xbmtest::ScratchDir dir;
    const std::u16string name = xbmtest::wide(dir.path() + "/out.xbm");
    for (const SaveCase& c : saveCases()) {
        const int32_t lines = xbmfuzz::lineCountOf(c.plan.width, c.plan.height, c.plan.workOrientation);
        for (int32_t at = -1; at < lines; ++at) {
            xbmfuzz::SavePlan plan = c.plan;
            const bool inPrepare = at < 0;
            if (inPrepare) {
                plan.prepareResult = 0;
            } else {
                plan.failRowAt = at;
                plan.failRowWith = FLT_ERR_NO_MEMORY;
            }
            const std::string where = c.what + (inPrepare ? ", prepare failing"
                                                          : ", getRow failing at row " + std::to_string(at));
            std::remove((dir.path() + "/out.xbm").c_str());
            xbmfuzz::SaveRun run;
            EXPECT_EQ(xbmfuzz::save(name, plan, run), "") << where;
            EXPECT_EQ(xbmfuzz::checkSave(name, plan, run), "") << where;
            EXPECT_EQ(run.finishes, 1) << where;
        }
    }
}

}  // namespace
