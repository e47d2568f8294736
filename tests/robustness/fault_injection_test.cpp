// Every entry point on every fixture, with the n-th kernel operation of each kind failing, for
// every n until the call no longer reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_cases.h"
#include "robustness/robustness_fixtures.h"
#include "support/fault_sweep.h"
#include "support/fixtures.h"
#include "xbm/xbm.h"

namespace {

using xbmrobust::Fixture;
using xbmrobust::kFixtures;

using xbmtest::FaultPlan;
using xbmtest::FaultStep;
using xbmtest::FaultSweep;

// A kind the call never uses costs one run: call 1 is not reached, so the sweep ends at once with
// a survivor that must match the intact run.
constexpr QuarnelOperation kOperations[] = {QUARNEL_OP_ALLOC, QUARNEL_OP_OPEN, QUARNEL_OP_READ,
                                            QUARNEL_OP_WRITE, QUARNEL_OP_SEEK};
// The host's handle stands here when it asks for the probe: away from where the probe seeks.
constexpr int64_t kProbeEntry = 7;

// What one run leaves behind, as plain values: the handle is already closed, so the ledger check
// that follows the attempt finds nothing open.
struct Probed {
    int32_t rc = 0;
    FileInfo info{};
    int64_t position = 0;
};

// fltInfo on a host handle of the file placed at kProbeEntry; only the probe itself is planned.
Probed probeWith(const std::string& path, FaultPlan& plan) {
    Probed out;
    const std::u16string name = xbmtest::wide(path);
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    EXPECT_GE(handle, 0) << "cannot open " << path;
    (void)QuarnelSeek(handle, static_cast<int32_t>(kProbeEntry), 0, QUARNEL_SEEK_START);
    // Every byte, padding included, starts the same in each run, so a later memcmp of two whole
    // records can differ only through what the probe wrote.
    std::memset(&out.info, 0x5A, sizeof out.info);
    InfoRequest request{};
    request.handle = handle;
    request.fileInfo = &out.info;
    // The open and the seek above lie outside the plan, so call 1 of a kind is the first one
    // fltInfo makes itself.
    out.rc = plan([&] { return fltInfo(&request); });
    // The plan is disarmed when it returns, so this query, itself a seek, can neither fail by plan
    // nor add to the count.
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
    // Without its buffer the probe must not have moved the file, so nothing after this point
    // applies.
    if (failing(QUARNEL_OP_ALLOC, 1)) {
        promised.position = kProbeEntry;
        return promised;
    }
    // The first seek goes to the start. When it fails the probe still reads, but from where the
    // host stood: the bytes it judges then begin at offset 7, and a drawing may no longer be
    // recognised.
    int64_t at = failing(QUARNEL_OP_SEEK, 1) ? kProbeEntry : 0;
    if (!failing(QUARNEL_OP_READ, 1)) {
        const auto size = static_cast<int64_t>(bytes.size());
        // The read ends at the end of the file or after kProbeRead bytes, whichever comes first.
        // After a failed first seek only size - 7 bytes are left for it.
        const int64_t count = std::clamp<int64_t>(size - at, 0, xbmfuzz::kProbeRead);
        promised.drawing = xbmfuzz::looksLikeDxf(
            std::string_view(bytes).substr(static_cast<size_t>(at), static_cast<size_t>(count)));
        at += count;
    }
    // Counts the seeks that belong to the probe's own work: one to the start, and a second back to
    // 0 once a drawing is seen. If that second one fails, the file stays at the end of the read.
    int64_t probeSeeks = 1;
    if (promised.drawing) {
        probeSeeks = 2;
        if (!failing(QUARNEL_OP_SEEK, 2)) at = 0;
    }
    // A failing seek beyond the probe's own that is also the last one made is the final restore,
    // after which no position can be promised. With no drawing and n = 1 this does not hold, even
    // if that was the only seek: the position is then 7 plus what was read. The drawing flag is
    // kept either way.
    if (operation == QUARNEL_OP_SEEK && n > probeSeeks && n == seeks) return promised;
    promised.position = at;
    return promised;
}

TEST(FaultInjection, ProbeKeepsItsPromisesWhateverFails) {
    for (const Fixture& fixture : kFixtures) {
        const std::string path = xbmrobust::fixturePath(fixture);
        const std::string bytes = xbmrobust::fixtureBytes(fixture);
        // Each run opens the file anew, so a position or handle spoilt by one failure cannot carry
        // over into the next.
        const auto attempt = [&](FaultPlan& plan) { return probeWith(path, plan); };
        for (const QuarnelOperation operation : kOperations) {
            FaultSweep sweep(fixture.file, operation);
            // Taken explicitly because the survivor is compared with it below; failEach then uses
            // the call count measured here and does not repeat the run.
            const Probed clean = sweep.intact(attempt);
            ASSERT_EQ(clean.rc, fixture.probe) << fixture.file << ": fltInfo on an intact kernel";
            const auto survivor = sweep.failEach(attempt, [&](const Probed& run,
                                                              const FaultStep& step) {
                // The code need not match the failing operation here, as the probe may go on after
                // a failure; it only has to be one of the listed codes.
                EXPECT_TRUE(xbmfuzz::listedCode(run.rc)) << step.what << ": have " << run.rc;
                const PromisedProbe promised = promisedProbe(bytes, operation, step.n, step.made);
                // Once the bytes read show a drawing, its code wins over a later failure, such as
                // that of the seek back to 0.
                if (promised.drawing) {
                    EXPECT_EQ(run.rc, FLT_ERR_FORMAT) << step.what << ": a drawing";
                }
                if (promised.position) {
                    EXPECT_EQ(run.position, *promised.position) << step.what << ": file position";
                } else {
                    // The host cannot know where its file stands after a failed restore, so
                    // success would mislead it.
                    EXPECT_NE(run.rc, FLT_SUCCESS)
                        << step.what << ": the restore failed unreported";
                }
                // A probe that succeeds in spite of a failed call must still give the true size,
                // not one taken from a partial read.
                if (run.rc == FLT_SUCCESS) {
                    EXPECT_EQ(run.info.width, fixture.width) << step.what;
                    EXPECT_EQ(run.info.height, fixture.height) << step.what;
                }
            });
            // The survivor is the first run that ended before call n, so nothing failed in it and
            // it must equal the intact run. It is empty when the sweep stopped early, which has
            // already been reported.
            if (survivor) {
                const std::string where = std::string(fixture.file) + ", " +
                                          xbmtest::kindName(operation) + " past the last";
                EXPECT_EQ(survivor->rc, clean.rc)
                    << where << ": the call did not reach the failure";
                EXPECT_EQ(std::memcmp(&survivor->info, &clean.info, sizeof clean.info), 0) << where;
                EXPECT_EQ(survivor->position, clean.position) << where;
            }
            // EXPECT failures do not end a test by themselves. Leaving here keeps one broken rule
            // from being repeated for the other kinds and fixtures.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The code the host must see for each failing kind. A write has none for a load; the 0 would be
// compared only if the load made a write, since the check runs only when the planned call was
// reached.
int32_t loadCodeOf(QuarnelOperation operation) {
    switch (operation) {
        case QUARNEL_OP_ALLOC:
            return FLT_ERR_NO_MEMORY;
        case QUARNEL_OP_OPEN:
            return FLT_ERR_OPEN;
        case QUARNEL_OP_READ:
            return FLT_ERR_READ;
        case QUARNEL_OP_SEEK:
            return FLT_ERR_SEEK;
        default:
            return 0;
    }
}

TEST(FaultInjection, LoadReportsTheFailingOperation) {
    // The helper's own verdict, empty when it found no rule broken, beside the record of the run,
    // so both can be checked once the plan is over.
    struct Loaded {
        std::string broken;
        xbmfuzz::LoadRun run;
    };
    for (const Fixture& fixture : kFixtures) {
        const std::u16string name = xbmtest::wide(xbmrobust::fixturePath(fixture));
        xbmfuzz::LoadRun clean;
        ASSERT_EQ(xbmfuzz::load(name, fixture.width, fixture.height, clean), "") << fixture.file;
        // The fixture table is checked on an intact kernel first, so a wrong entry there is not
        // mistaken for bad handling of a failure.
        ASSERT_EQ(clean.rc, fixture.load) << fixture.file << ": fltLoad on an intact kernel";
        ASSERT_EQ(clean.rows, fixture.rows) << fixture.file << ": rows on an intact kernel";
        // The file is passed by name and not opened beforehand, so the opening falls inside the
        // plan and can be made to fail too.
        const auto attempt = [&](FaultPlan& plan) {
            Loaded out;
            out.broken =
                plan([&] { return xbmfuzz::load(name, fixture.width, fixture.height, out.run); });
            return out;
        };
        for (const QuarnelOperation operation : kOperations) {
            FaultSweep sweep(fixture.file, operation);
            // No intact run was asked of this sweep, so failEach makes one first to count the
            // calls. The results are judged against the clean load taken above.
            const auto survivor = sweep.failEach(attempt, [&](const Loaded& loaded,
                                                              const FaultStep& step) {
                const xbmfuzz::LoadRun& run = loaded.run;
                EXPECT_EQ(loaded.broken, "") << step.what;
                // A header parse that failed on its own keeps its code when the restore fails too.
                const bool lastSeek = operation == QUARNEL_OP_SEEK && step.made == step.n;
                if (!(lastSeek && clean.rc != FLT_SUCCESS && run.rc == clean.rc)) {
                    EXPECT_EQ(run.rc, loadCodeOf(operation)) << step.what;
                }
                EXPECT_LE(run.rows, clean.rows) << step.what;
                // Compares over this run's pixels alone: a load cut short must match the start of
                // the clean image, and rows that never came are not held against it.
                EXPECT_TRUE(std::equal(run.pixels.begin(), run.pixels.end(), clean.pixels.begin()))
                    << step.what << ": rows before the failure differ";
            });
            if (survivor) {
                const std::string where = std::string(fixture.file) + ", " +
                                          xbmtest::kindName(operation) + " past the last";
                EXPECT_EQ(survivor->broken, "") << where;
                EXPECT_EQ(survivor->run.rc, clean.rc)
                    << where << ": the call did not reach the failure";
                EXPECT_EQ(survivor->run.pixels, clean.pixels) << where;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Differs from the load's table in the allocation code, FLT_ERR_NO_WORK_MEMORY. Here it is the
// read that has no code of its own.
int32_t saveCodeOf(QuarnelOperation operation) {
    switch (operation) {
        case QUARNEL_OP_ALLOC:
            return FLT_ERR_NO_WORK_MEMORY;
        case QUARNEL_OP_OPEN:
            return FLT_ERR_OPEN;
        case QUARNEL_OP_WRITE:
            return FLT_ERR_WRITE;
        case QUARNEL_OP_SEEK:
            return FLT_ERR_SEEK;
        default:
            return 0;
    }
}

struct SaveCase {
    std::string what;
    xbmfuzz::SavePlan plan;
};

// Ten cases with the present table: the seven fixtures that load, then three variants that reach
// other orientations, the inverted image and the empty one.
std::vector<SaveCase> saveCases() {
    std::vector<SaveCase> cases;
    for (const Fixture& fixture : kFixtures) {
        // A failed load leaves an incomplete image: truncated.xbm delivers 1 of its 4 rows. A
        // fixture the probe refuses but the load accepts, such as dxf_comment_then_xbm.xbm, stays
        // in.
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
    // Needs at least one fixture that loads; with the present table this is the 10 × 3 image.
    xbmfuzz::SavePlan backward = cases.front().plan;
    backward.sourceOrientation = 0;
    backward.grey = 0;
    cases.push_back({"the first image, backward and inverted", backward});
    // Copied from the backward plan, so it keeps the reversed source and the inversion and adds
    // the other work orientation to them.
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
    const std::string path = dir.path() + "/out.xbm";
    const std::u16string name = xbmtest::wide(path);
    std::string identifier;
    // The expected text depends on an identifier derived from the file name, so it must come from
    // the same name the saves write to.
    ASSERT_TRUE(xbmfuzz::identifierOf(name, identifier));
    struct Saved {
        std::string broken;
        xbmfuzz::SaveRun run;
        std::string text;  // the file the save left
    };
    // What every save shows, whatever failed.
    const auto expectWhole = [](const Saved& saved, const std::string& where) {
        EXPECT_EQ(saved.broken, "") << where;
        // Holds from n = 1 on: even when the first kernel call of a kind fails, the host is asked
        // to prepare once and must hear the finish once.
        EXPECT_EQ(saved.run.prepares, 1) << where;
        EXPECT_EQ(saved.run.finishes, 1) << where << ": finish after prepare";
    };
    for (const SaveCase& c : saveCases()) {
        const std::string want = xbmfuzz::xbmTextOf(c.plan, identifier);
        const auto attempt = [&](FaultPlan& plan) {
            // Removes what the previous run wrote, so the text read below can only come from this
            // save. If the save never made the file, that text is empty.
            std::remove(path.c_str());
            Saved out;
            out.broken = plan([&] { return xbmfuzz::save(name, c.plan, out.run); });
            out.text = xbmtest::readFile(path);
            return out;
        };
        for (const QuarnelOperation operation : kOperations) {
            FaultSweep sweep(c.what, operation);
            const auto survivor =
                sweep.failEach(attempt, [&](const Saved& saved, const FaultStep& step) {
                    expectWhole(saved, step.what);
                    // Unlike the load, the save has no exception: whichever call fails, its code
                    // is the result.
                    EXPECT_EQ(saved.run.rc, saveCodeOf(operation)) << step.what;
                });
            if (survivor) {
                const std::string where =
                    c.what + ", " + xbmtest::kindName(operation) + " past the last";
                expectWhole(*survivor, where);
                EXPECT_EQ(survivor->run.rc, FLT_SUCCESS)
                    << where << ": the call did not reach the failure";
                // Only a save in which nothing failed has to leave the full text; what a failed
                // one leaves in the file is not compared.
                EXPECT_EQ(survivor->text, want) << where;
            }
            if (::testing::Test::HasFailure()) return;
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
        // Runs only over rows that really arrive, so dxf_section.dxf, with none, is passed over
        // and truncated.xbm is stopped at its single row, before its own error can arise.
        for (int32_t stop = 0; stop < clean.rows; ++stop) {
            // Zero, a positive number, one of the filter's own codes and the lowest integer: the
            // load must hand each back as it is, neither translated nor taken for its own error.
            for (const int32_t value :
                 {int32_t{0}, int32_t{2}, int32_t{FLT_ERR_FORMAT}, INT32_MIN}) {
                xbmfuzz::LoadRun run;
                const std::string where = std::string(fixture.file) + ", the callback returning " +
                                          std::to_string(value) + " at row " + std::to_string(stop);
                EXPECT_EQ(xbmfuzz::load(name, fixture.width, fixture.height, run, stop, value), "")
                    << where;
                EXPECT_EQ(run.rc, value) << where;
                // The row at which the callback stops has been delivered and counts: stopping at
                // row 0 gives 1 row, and no further row may follow.
                EXPECT_EQ(run.rows, stop + 1) << where;
            }
        }
    }
}

TEST(HostFailures, SaveEndsWithTheHostsValueAndFinishesOnce) {
    const xbmtest::ScratchDir dir;
    const std::u16string name = xbmtest::wide(dir.path() + "/out.xbm");
    for (const SaveCase& c : saveCases()) {
        // The number of rows asked of the host depends on the work orientation as well as on the
        // size, so the height alone would not do as the limit.
        const int32_t lines =
            xbmfuzz::lineCountOf(c.plan.width, c.plan.height, c.plan.workOrientation);
        // Step -1 stands for a failing prepare and the steps from 0 for a failing getRow, so even
        // an image without rows gets one run.
        for (int32_t at = -1; at < lines; ++at) {
            // A fresh copy each time, so a failure planned for one step does not linger in the
            // next.
            xbmfuzz::SavePlan plan = c.plan;
            const bool inPrepare = at < 0;
            if (inPrepare) {
                plan.prepareResult = 0;
            } else {
                plan.failRowAt = at;
                plan.failRowWith = FLT_ERR_NO_MEMORY;
            }
            const std::string where =
                c.what +
                (inPrepare ? ", prepare failing" : ", getRow failing at row " + std::to_string(at));
            std::remove((dir.path() + "/out.xbm").c_str());
            xbmfuzz::SaveRun run;
            EXPECT_EQ(xbmfuzz::save(name, plan, run), "") << where;
            EXPECT_EQ(xbmfuzz::checkSave(name, plan, run), "") << where;
            // Finish is owed even when prepare itself failed, not only after a failed row.
            EXPECT_EQ(run.finishes, 1) << where;
        }
    }
}

}  // namespace
