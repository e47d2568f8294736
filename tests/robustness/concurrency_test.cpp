// Many threads probing, loading and saving through the stand-in host at once must see exactly
// what one thread sees alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "robustness/robustness_fixtures.h"
#include "support/fixtures.h"
#include "xbmfilter/filterhost.h"

namespace {

using xbmrobust::kFixtures;

constexpr int kThreads = 16;
constexpr int kRounds = 8;

// Holds what one complete run produced. If the load fails, the later fields keep their defaults,
// and they do so in the baseline too, so refused files can be compared like any other.
struct Outcome {
    int32_t probe = 0;
    xbmhost::ImageInfo info;
    int32_t load = 0;
    std::vector<uint8_t> pixels;
    int32_t save = 0;
    std::string saved;
    int32_t reload = 0;
    std::vector<uint8_t> reloaded;
};

std::vector<uint8_t> pixelsOf(const xbmhost::Bitmap& bitmap) {
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        // Rows are fetched one at a time and joined top to bottom, so no assumption is made that
        // they lie next to each other in memory.
        pixels.insert(pixels.end(), bitmap.row(y), bitmap.row(y) + bitmap.rowBytes());
    }
    return pixels;
}

// Probe, load, save what was loaded into `folder`, and load that back.
Outcome runOne(const xbmhost::Module& module, const std::string& file, const std::string& folder,
               size_t index) {
    Outcome out;
    out.probe = module.probe(file, out.info).code;
    xbmhost::Bitmap bitmap;
    out.load = module.load(file, bitmap).code;
    // A refused fixture is a valid outcome, not a test failure. There is nothing to save, so the
    // run ends with the probe and load results.
    if (out.load != FLT_SUCCESS) return out;
    out.pixels = pixelsOf(bitmap);
    // The index keeps the files of one folder apart, and each caller passes a folder of its own.
    // Two threads given the same folder would overwrite each other's output.
    const std::string target = folder + "/out_" + std::to_string(index) + ".xbm";
    out.save = module.save(target, bitmap).code;
    out.saved = xbmtest::readFile(target);
    xbmhost::Bitmap again;
    out.reload = module.load(target, again).code;
    out.reloaded = pixelsOf(again);
    return out;
}

// An empty result means the outcomes match. All checks run even after a mismatch, so one message
// can read "pixels, saved text".
std::string differences(const Outcome& have, const Outcome& want) {
    std::string d;
    const auto note = [&](bool same, const char* what) {
        if (!same) d += std::string(d.empty() ? "" : ", ") + what;
    };
    note(have.probe == want.probe, "probe result");
    note(have.info.width == want.info.width && have.info.height == want.info.height &&
             have.info.memorySize == want.info.memorySize,
         "probed size");
    note(have.load == want.load, "load result");
    note(have.pixels == want.pixels, "pixels");
    note(have.save == want.save, "save result");
    note(have.saved == want.saved, "saved text");
    note(have.reload == want.reload, "reload result");
    note(have.reloaded == want.reloaded, "reloaded pixels");
    return d;
}

class ManyThreads : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& fixture : kFixtures) files_.push_back(xbmrobust::fixturePath(fixture));
        std::filesystem::create_directory(dir_.path() + "/alone");
        for (size_t i = 0; i < files_.size(); ++i) {
            // The baseline is made one file at a time before any thread starts. alone_[i] belongs
            // to files_[i], so the two lists must keep the same order.
            alone_.push_back(runOne(module_, files_[i], dir_.path() + "/alone", i));
        }
        // If every load failed, the thread tests could agree with the baseline without touching a
        // pixel.
        ASSERT_EQ(alone_.front().load, FLT_SUCCESS) << "the first fixture must load";
    }

    std::string folderFor(int thread) const {
        const std::string folder = dir_.path() + "/thread" + std::to_string(thread);
        // Creating a folder that already exists is not an error, so a test may call this again for
        // the same thread and overwrite the earlier output.
        std::filesystem::create_directory(folder);
        return folder;
    }

    // Runs body(thread, failures) on every thread at once and reports what each one found.
    template <typename Body>
    void onAllThreads(Body body) {
        const xbmtest::Ledger ledger;
        // One list per thread is made before the threads start and the outer vector is not resized
        // afterwards. Each thread writes to its own list, so no lock is needed.
        std::vector<std::vector<std::string>> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop changes it while the threads
            // run. The rest is captured by reference, which holds because all threads are joined
            // before this function returns.
            threads.emplace_back([&, t] { body(t, failures[static_cast<size_t>(t)]); });
        }
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            for (const auto& failure : failures[static_cast<size_t>(t)]) {
                ADD_FAILURE() << "thread " << t << ": " << failure;
            }
        }
        // The balance is checked after the joins, as a running thread may rightly hold blocks or
        // handles.
        EXPECT_LEDGER_BALANCED(ledger);
    }

    xbmtest::ScratchDir dir_;
    // All threads share this one module, so any state it kept between calls would be shared as
    // well.
    xbmhost::Module module_ = xbmhost::Module::open(XBM_MODULE_PATH);
    std::vector<std::string> files_;
    std::vector<Outcome> alone_;
};

TEST_F(ManyThreads, DifferentFilesGiveWhatOneThreadGets) {
    onAllThreads([&](int t, std::vector<std::string>& failures) {
        const std::string folder = folderFor(t);
        for (int round = 0; round < kRounds; ++round) {
            for (size_t k = 0; k < files_.size(); ++k) {
                // Each thread starts at a different place in the list, so different files are in
                // work together. With ten files, thread 12 would begin at index 2 and wrap round
                // after index 9.
                const size_t i = (k + static_cast<size_t>(t)) % files_.size();
                const std::string d = differences(runOne(module_, files_[i], folder, i), alone_[i]);
                if (!d.empty()) failures.push_back(files_[i] + ": " + d);
            }
        }
    });
}

TEST_F(ManyThreads, TheSameFileEverywhereGivesWhatOneThreadGets) {
    // Each index gets its own set of threads and its own ledger check. The source file is shared,
    // while the saved copies still go to separate folders.
    for (size_t i : {size_t{0}, size_t{3}, size_t{4}}) {
        onAllThreads([&](int t, std::vector<std::string>& failures) {
            const std::string folder = folderFor(t);
            for (int round = 0; round < kRounds; ++round) {
                const std::string d = differences(runOne(module_, files_[i], folder, i), alone_[i]);
                if (!d.empty()) failures.push_back(files_[i] + ": " + d);
            }
        });
    }
}

// A thread whose kernel fails must not disturb the threads whose kernel does not.
TEST_F(ManyThreads, FailuresStayOnTheirOwnThread) {
    onAllThreads([&](int t, std::vector<std::string>& failures) {
        const std::string folder = folderFor(t);
        // Odd threads fail and even ones work normally, eight of each. If a plan reached beyond
        // the thread that set it, an even thread's outcome would differ from its baseline.
        const bool failing = t % 2 == 1;
        for (int round = 0; round < kRounds; ++round) {
            for (size_t i = 0; i < files_.size(); ++i) {
                if (!failing) {
                    const std::string d =
                        differences(runOne(module_, files_[i], folder, i), alone_[i]);
                    if (!d.empty()) failures.push_back(files_[i] + ": " + d);
                    continue;
                }
                // The probe's own read is the first; the header's first line read the second.
                QuarnelFailNth(QUARNEL_OP_READ, 2);
                xbmhost::Bitmap bitmap;
                const int32_t rc = module_.load(files_[i], bitmap).code;
                // A file refused after its first read leaves the plan unspent, so it is cleared
                // before it can strike a later call on this thread.
                QuarnelFailNone();
                // A drawing is refused on the probe's read alone.
                const int32_t want =
                    alone_[i].probe == FLT_ERR_FORMAT ? FLT_ERR_FORMAT : FLT_ERR_READ;
                // The error code is only half of the check: the ledger in onAllThreads also
                // requires that these failed loads gave back what they took.
                if (rc != want) {
                    failures.push_back(files_[i] + ": failing read gave " + std::to_string(rc) +
                                       ", want " + std::to_string(want));
                }
            }
        }
    });
}

}  // namespace
