// The conversions xbm runs, driven in-process: kernel failures in the middle of a save, the
// host's look at a file before its probe and its load of a file probed before, the PNM
// reader's refusals, the threshold, and the manual page against the help text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "commands/convert.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/readers.h"
#include "formats/stream.h"
#include "formats/table.h"
#include "help.h"
#include "rows/reader_source.h"
#include "support/fault_sweep.h"
#include "support/fixtures.h"

namespace {

using xbmtest::Pixels;
using xbmtest::readFile;

// Every kernel operation of a conversion made to fail in turn, on the thread that converts.
// Whatever fails, the previous file stays byte for byte and nothing is left beside it; a
// conversion that still succeeds must have written the right picture.
TEST(ConvertFaults, AFailingKernelCallLeavesThePreviousFile) {
    const Pixels small = xbmtest::pattern(200, 60, 11);  // some 10 KiB of text
    // Rows of 263 bytes: more than the XBM reader's queue holds, so the reading thread waits
    // for the save and must be stopped when the save fails. Some 450 KiB of text: the module
    // writes it in several pieces.
    const Pixels wide = xbmtest::pattern(2100, 250, 12);
    // The picture is held by reference, so small and wide have to outlive the table, and the sweep
    // can tell the wide route by the picture's address.
    struct Route {
        const char* input;
        const char* target;
        xbmcli::Format to;
        const Pixels& picture;
        std::vector<QuarnelOperation> operations;
    };
    // The first four routes have no say in which call matters, so they get every kind listed here.
    // The wide route is swept for writes alone, since it exists for a save that fails while the
    // reading thread waits.
    const std::vector<QuarnelOperation> all = {QUARNEL_OP_WRITE, QUARNEL_OP_ALLOC, QUARNEL_OP_OPEN,
                                               QUARNEL_OP_READ, QUARNEL_OP_SEEK};
    const Route routes[] = {
        {"in.pbm", "out.xbm", xbmcli::Format::xbm, small, all},
        {"in.xbm", "out.xbm", xbmcli::Format::xbm, small, all},
        {"in.xbm", "out.png", xbmcli::Format::png, small, all},
        {"in.xbm", "out.xbm", xbmcli::Format::xbm, wide, {QUARNEL_OP_WRITE}},
    };
    const std::string previous = "#define previous_width 1\n";
    for (const Route& route : routes) {
        const Pixels& picture = route.picture;
        for (const QuarnelOperation op : route.operations) {
            // Each pair of route and operation starts in a directory of its own, so the listing
            // taken below holds just the input and the previous target.
            xbmtest::ScratchDir dir;
            const std::string in = std::string(route.input).ends_with(".xbm")
                                       ? dir.write(route.input, xbmtest::xbmText(picture, "in"))
                                       : dir.write(route.input, xbmtest::pbmBytes(picture));
            const std::string target = dir.write(route.target, previous);
            // Taken once input and target exist and before any conversion. The clean run's extra
            // file has to be removed again, or every later comparison with this list would fail.
            const std::vector<std::string> before = xbmtest::listTree(dir.path());
            const xbmtest::FaultPlanReset reset;

            // This also starts the call counts afresh, so the count read after the clean run
            // belongs to that run alone.
            QuarnelFailNone();
            // A run without faults shows that the route works and measures how many calls of this
            // kind it makes. It writes to a name of its own so the previous target stays as it
            // was; that name has no extension, so the format is passed in.
            const xbmcli::Outcome clean = xbmcli::convertFile(
                xbmtest::module(), in, dir.path() + "/clean", route.to, xbmcli::ConvertOptions{});
            ASSERT_EQ(clean.result, xbmcli::Result::converted) << clean.reason;
            // Read straight after the conversion, before other work can add to it. It is the upper
            // end of the sweep; a route that makes no call of this kind gives 0 and the loop below
            // does not run.
            const int64_t calls = QuarnelCalls(op);
            std::remove((dir.path() + "/clean").c_str());

            int failures = 0;
            // Calls are numbered from 1, so with three calls the conversion runs three times,
            // failing the first, the second and then the third.
            for (int64_t n = 1; n <= calls; ++n) {
                const std::string what = std::string(route.input) + " to " + route.target + ", " +
                                         xbmtest::kindName(op) + " " + std::to_string(n) + " of " +
                                         std::to_string(calls);
                const xbmtest::Ledger ledger;
                QuarnelFailNone();
                // The plan goes in right after the reset, so n counts from the first call of this
                // conversion and not from those of earlier rounds.
                QuarnelFailNth(op, n);
                const xbmcli::Outcome outcome = xbmcli::convertFile(
                    xbmtest::module(), in, target, route.to, xbmcli::ConvertOptions{});
                // The plan is withdrawn before the checks, because they read files themselves and
                // a fault still pending could strike there instead of in the conversion.
                QuarnelFailNone();
                EXPECT_LEDGER_BALANCED(ledger);
                // A failed call need not fail the conversion, as the code may have another way to
                // go on. Success is accepted for every kind but a write, provided that the result
                // is right.
                if (outcome.result == xbmcli::Result::converted) {
                    const Pixels have = route.to == xbmcli::Format::xbm
                                            ? xbmtest::readXbm(xbmtest::module(), target)
                                            : picture;
                    EXPECT_EQ(have, picture) << what << ": succeeded with the wrong picture";
                    EXPECT_NE(op, QUARNEL_OP_WRITE) << what << ": a short write went unnoticed";
                    // The success replaced the target, so the old contents go back before the next
                    // round; otherwise its comparison with the previous file would fail for a
                    // reason that is not its own.
                    dir.write(route.target, previous);
                    continue;
                }
                ++failures;
                EXPECT_EQ(outcome.result, xbmcli::Result::failed) << what;
                EXPECT_EQ(readFile(target), previous) << what << ": " << outcome.reason;
                EXPECT_EQ(xbmtest::listTree(dir.path()), before) << what << ": scratch files left";
                // The reason has to carry the module's code for a write error, so that the user is
                // told of the write and not of some later consequence.
                if (op == QUARNEL_OP_WRITE) {
                    EXPECT_NE(outcome.reason.find("FLT_ERR_WRITE"), std::string::npos)
                        << what << ": " << outcome.reason;
                }
            }
            // For an XBM target no write may be survivable, so the failures must equal the calls.
            // Other kinds are left out because some of their failures may be recovered from.
            if (op == QUARNEL_OP_WRITE && route.to == xbmcli::Format::xbm) {
                if (&picture == &wide) {
                    // With only a call or two the sweep would not reach the middle of a save,
                    // which is what the wide picture is there for.
                    EXPECT_GT(calls, 5) << "the save should take several writes";
                }
                EXPECT_EQ(failures, calls) << route.input;
            }
        }
    }
}

// --- the host's callbacks --------------------------------------------------------------------

// What a program's sink or source throws stops the module and comes back as the Status: the
// thrown words, or words of the host's own for what says nothing.
TEST(HostCallbacks, WhatASinkOrASourceThrowsIsTheStatus) {
    enum class Throw { words, memory, other };
    // The field atRow is both the zero-based row at which the callback throws and the number of
    // rows it must have finished by then: a throw at row 3 leaves rows 0, 1 and 2 done.
    struct Case {
        const char* what;
        Throw kind;
        int32_t atRow;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"an exception's words, on the first row", Throw::words, 0, FLT_ERR_BUFFER,
         "the disk caught fire"},
        {"an exception's words, on a later row", Throw::words, 3, FLT_ERR_BUFFER,
         "the disk caught fire"},
        {"out of memory", Throw::memory, 2, FLT_ERR_NO_MEMORY, "out of memory (FLT_ERR_NO_MEMORY)"},
        {"something that is no exception", Throw::other, 1, FLT_ERR_BUFFER,
         "the program's callback failed (FLT_ERR_BUFFER)"},
    };
    const auto raise = [](Throw kind) {
        if (kind == Throw::words) throw std::runtime_error("the disk caught fire");
        if (kind == Throw::memory) throw std::bad_alloc();
        // An int does not derive from std::exception, so it has no what() to take words from and a
        // handler for standard exceptions does not catch it.
        throw 7;
    };
    const Pixels picture = xbmtest::pattern(20, 6, 4);
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        const std::string in = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
        // One ledger spans the load and the save, so whatever either of them leaves behind after a
        // throw shows in the single check at the end of the case.
        const xbmtest::Ledger ledger;
        int32_t rows = 0;
        const xbmhost::Status streamed =
            xbmtest::module().stream(in, [&](const uint8_t*, int32_t index, uint32_t) {
                // The throw comes before the count, so the row that throws is not counted. If the
                // module called the sink again after the throw, rows would exceed atRow.
                if (index == c.atRow) raise(c.kind);
                ++rows;
                return int32_t{FLT_SUCCESS};
            });
        EXPECT_EQ(streamed.code, c.code) << "sink, " << c.what;
        EXPECT_EQ(streamed.message, c.message) << "sink, " << c.what;
        EXPECT_EQ(rows, c.atRow) << "sink, " << c.what << ": the load went on";

        // The same throw from the other direction: here the module asks the program for rows
        // during a save. The class keeps references only, which holds because the case and the
        // lambda outlive the save.
        class Source : public xbmhost::RowSource {
        public:
            Source(const Case& c, const decltype(raise)& r) : case_(c), raise_(r) {}
            int32_t width() const override { return 20; }
            int32_t height() const override { return 6; }
            bool fill(int32_t index, uint8_t* row) override {
                if (index == case_.atRow) raise_(case_.kind);
                // A row of 20 pixels at one bit each takes 3 bytes, the last one partly padding.
                // The size is tied to width(), so a wider picture would need more bytes filled
                // here.
                std::fill(row, row + 3, uint8_t{0});
                return true;
            }

        private:
            const Case& case_;
            const decltype(raise)& raise_;
        } source(c, raise);
        const xbmhost::Status saved = xbmtest::module().save(dir.path() + "/out.xbm", source);
        EXPECT_EQ(saved.code, c.code) << "source, " << c.what;
        EXPECT_EQ(saved.message, c.message) << "source, " << c.what;
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// --- a look, a probe and a load through the host ----------------------------------------------

// The first bytes of a file, read through the open file that the probe then uses: a probe
// only when they are wanted, with the plain probe's result.
TEST(HostLook, TheFirstBytesDecideWhetherTheFileIsProbed) {
    const Pixels picture = xbmtest::pattern(20, 6, 4);
    // The three answers a look can give: go on to the probe, stop without an error, or throw.
    enum class Want { yes, no, fails };
    struct Case {
        const char* what;
        std::string bytes;  // the file's
        bool exists;
        Want want;
        bool probed;
        int32_t code;  // when not probed
    };
    const Case cases[] = {
        {"XBM text", xbmtest::xbmText(picture, "in"), true, Want::yes, true, FLT_SUCCESS},
        {"a PNG file, not wanted", xbmtest::pngBytes(picture, false), true, Want::no, false,
         FLT_SUCCESS},
        {"shorter than the look", "#define a", true, Want::yes, true, FLT_SUCCESS},
        {"empty", "", true, Want::yes, true, FLT_SUCCESS},
        {"no file", "", false, Want::yes, false, FLT_ERR_OPEN},
        {"a look that throws", "#define a", true, Want::fails, false, FLT_ERR_BUFFER},
    };
    for (const Case& c : cases) {
        xbmtest::ScratchDir dir;
        // The path is made whether or not the file is, so the missing file is asked for by a name
        // that is known to be absent from the fresh directory.
        const std::string path = dir.path() + "/in.xbm";
        if (c.exists) dir.write("in.xbm", c.bytes);
        const xbmtest::Ledger ledger;
        QuarnelFailNone();
        uint8_t head[18] = {};
        // The look can deliver at most 18 bytes, so 99 is a value that no real answer gives.
        // Finding 0 afterwards for a missing file shows that the call set it.
        size_t got = 99;
        bool probed = true;
        size_t seen = 99;
        xbmhost::ImageInfo info;
        info.width = -5;  // left as it is unless probed
        const xbmhost::Status status = xbmtest::module().probe(
            path, head, sizeof head, got,
            [&](const uint8_t*, size_t size) {
                seen = size;
                // The throw travels through the host as in the callback test above: its words
                // become the message, and the file is not probed.
                if (c.want == Want::fails) throw std::runtime_error("the look failed");
                return c.want == Want::yes;
            },
            info, probed);
        // One open for look and probe together shows that they share the file. It has to be
        // checked before the plain probe below, which opens the file again. A missing file counts
        // too, since the attempt is a call.
        EXPECT_EQ(QuarnelCalls(QUARNEL_OP_OPEN), 1) << c.what;
        EXPECT_EQ(probed, c.probed) << c.what;
        // A file shorter than the buffer gives all it has: the 9 bytes of "#define a" make both
        // sizes 9, and an empty file makes them 0 but is still offered to the look.
        const size_t size = std::min(c.bytes.size(), sizeof head);
        if (c.exists) {
            EXPECT_EQ(got, size) << c.what;
            EXPECT_EQ(seen, size) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(head), got),
                      c.bytes.substr(0, size))
                << c.what;
        } else {
            EXPECT_EQ(got, 0u) << c.what;
            EXPECT_EQ(status.message, xbmtest::missingFileWords()) << c.what;
        }
        // The expected result comes from a plain probe of the same file and not from the table, so
        // the short and the empty file are only required to give the same code and message both
        // ways.
        if (c.probed) {
            xbmhost::ImageInfo plain;
            const xbmhost::Status alone = xbmtest::module().probe(path, plain);
            EXPECT_EQ(status.code, alone.code) << c.what;
            EXPECT_EQ(status.message, alone.message) << c.what;
            if (alone.ok()) {
                EXPECT_EQ(info.width, plain.width) << c.what;
                EXPECT_EQ(info.height, plain.height) << c.what;
                EXPECT_EQ(info.memorySize, plain.memorySize) << c.what;
            }
        } else {
            // A file that is not wanted is no error, so the status alone cannot tell it from a
            // probed one; the caller has to look at the probed flag, and info still holds what it
            // held before.
            EXPECT_EQ(status.code, c.code) << c.what << ": " << status.message;
            EXPECT_EQ(info.width, -5) << c.what;
        }
        if (c.want == Want::fails) {
            EXPECT_EQ(status.message, "the look failed") << c.what;
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// A load at the size a probe found, without a probe of its own: the rows of stream(), one open
// fewer, and the module's own refusals where the file is not as probed.
TEST(HostLook, AProbedFileLoadsWithoutAnotherProbe) {
    const Pixels picture = xbmtest::pattern(20, 6, 4);
    xbmtest::ScratchDir dir;
    const std::string path = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    // The rows of an ordinary load, kept as byte strings, are the standard for the loads below.
    std::vector<std::string> want;
    xbmhost::ImageInfo streamed;
    QuarnelFailNone();
    ASSERT_TRUE(xbmtest::module()
                    .stream(
                        path,
                        [&](const uint8_t* row, int32_t, uint32_t bytes) {
                            want.emplace_back(reinterpret_cast<const char*>(row), bytes);
                            return int32_t{FLT_SUCCESS};
                        },
                        &streamed)
                    .ok());
    // The opens of a full stream(), with its own probe. It is read here because the loop resets
    // the counter.
    const int64_t streamOpens = QuarnelCalls(QUARNEL_OP_OPEN);
    struct Case {
        const char* what;
        int32_t width, height;
        int32_t code;
        size_t rows;  // delivered
    };
    // The sizes are what the caller claims, not what the file has. A width of 30 needs 4 bytes a
    // row where the file's 20 pixels need 3, so it is refused before any row; a wrong height shows
    // only once the rows run out, after all 6 have been delivered.
    const Case cases[] = {
        {"as probed", 20, 6, FLT_SUCCESS, 6},
        {"fewer rows than the file has", 20, 3, FLT_SUCCESS, 3},
        {"more rows than the file has", 20, 8, FLT_ERR_TEXT, 6},
        {"another row size", 30, 6, FLT_ERR_BUFFER, 0},
        {"no size", 0, 6, FLT_ERR_FORMAT, 0},
    };
    for (const Case& c : cases) {
        xbmhost::ImageInfo info;
        ASSERT_TRUE(xbmtest::module().probe(path, info).ok());
        info.width = c.width;
        info.height = c.height;
        // One and the same colour goes into both entries, so that the comparison with the streamed
        // palette shows the load filling them in and not leaving what the caller passed.
        info.palette[0] = info.palette[1] = 0x123456;
        std::vector<std::string> rows;
        const xbmtest::Ledger ledger;
        QuarnelFailNone();
        const xbmhost::Status status = xbmtest::module().streamProbed(
            path, info, [&](const uint8_t* row, int32_t index, uint32_t bytes) {
                EXPECT_EQ(index, static_cast<int32_t>(rows.size())) << c.what;
                rows.emplace_back(reinterpret_cast<const char*>(row), bytes);
                return int32_t{FLT_SUCCESS};
            });
        EXPECT_EQ(status.code, c.code) << c.what << ": " << status.message;
        // This has to stop the test on a mismatch: the comparison below walks the expected rows
        // for as many rows as were delivered, and more than 6 would run past their end.
        ASSERT_EQ(rows.size(), c.rows) << c.what;
        if (c.width == 20) {
            // Compares only as far as rows reaches, so a load of 3 rows is held against the first
            // 3 of the full load.
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), want.begin())) << c.what;
        }
        // A width of 0 is left out of the count, as a refusal of the size itself says nothing
        // about how often a loaded file is opened.
        if (c.width > 0) {
            EXPECT_EQ(QuarnelCalls(QUARNEL_OP_OPEN), streamOpens - 1) << c.what;
        }
        if (c.rows != 0) {
            EXPECT_EQ(info.palette[0], streamed.palette[0]) << c.what;
            EXPECT_EQ(info.palette[1], streamed.palette[1]) << c.what;
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// The block form hands on stream()'s rows, in order, a block at a time: a narrow image's rows
// gathered (many blocks for a long strip), a wide one's a row a block; it stops at the sink's
// first refusal, and hands on the rows decoded before a failure of the module's.
TEST(HostLook, BlocksHandOnTheRowsOfStream) {
    struct Case {
        const char* what;
        int32_t width, height;
        int32_t askedHeight;  // the height the load is asked for
        int32_t stopAtBlock;  // the block the sink refuses, -1 none
        bool throws;          // the refusal is an exception
        bool held;            // through the probe's handle
        int32_t code;
        int32_t rows;  // handed on
    };
    const Case cases[] = {
        {"a strip of many blocks", 1, 40000, 40000, -1, false, false, FLT_SUCCESS, 40000},
        {"a strip through the probe's handle", 3, 20000, 20000, -1, false, true, FLT_SUCCESS,
         20000},
        {"a narrow image of one block", 20, 6, 6, -1, false, false, FLT_SUCCESS, 6},
        {"a wide image, a row a block", 2100, 5, 5, -1, false, false, FLT_SUCCESS, 5},
        {"fewer values than rows", 20, 6, 8, -1, false, false, FLT_ERR_TEXT, 6},
        {"a sink that refuses its second block", 1, 40000, 40000, 1, false, false, FLT_ERR_BUFFER,
         16384},
        {"a sink that throws at its first block", 1, 40000, 40000, 0, true, false, FLT_ERR_BUFFER,
         0},
    };
    for (const Case& c : cases) {
        const Pixels picture = xbmtest::pattern(c.width, c.height, 4);
        xbmtest::ScratchDir dir;
        const std::string path = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
        std::string want;
        QuarnelFailNone();
        ASSERT_TRUE(xbmtest::module()
                        .stream(path,
                                [&](const uint8_t* row, int32_t, uint32_t bytes) {
                                    want.append(reinterpret_cast<const char*>(row), bytes);
                                    return int32_t{FLT_SUCCESS};
                                })
                        .ok())
            << c.what;
        const xbmtest::Ledger ledger;
        xbmhost::ImageInfo info;
        const std::u16string name = xbmtest::wide(path);
        const int32_t handle =
            c.held ? QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ) : -1;
        ASSERT_TRUE((c.held ? xbmtest::module().probeHandle(handle, info)
                            : xbmtest::module().probe(path, info))
                        .ok())
            << c.what;
        info.height = c.askedHeight;
        std::string have;
        int32_t next = 0;
        int32_t blocks = 0;
        const xbmhost::Status status = xbmtest::module().streamBlocks(
            path, info,
            [&](const uint8_t* rows, int32_t first, int32_t count, uint32_t bytes) {
                EXPECT_EQ(first, next) << c.what;
                EXPECT_GE(count, 1) << c.what;
                EXPECT_EQ(bytes, static_cast<uint32_t>((c.width + 7) / 8)) << c.what;
                if (blocks++ == c.stopAtBlock) {
                    if (c.throws) throw std::runtime_error("no more rows");
                    return int32_t{FLT_ERR_BUFFER};
                }
                next += count;
                have.append(reinterpret_cast<const char*>(rows),
                            static_cast<size_t>(count) * bytes);
                return int32_t{FLT_SUCCESS};
            },
            handle);
        if (handle >= 0) QuarnelClose(handle);
        EXPECT_EQ(status.code, c.code) << c.what << ": " << status.message;
        if (c.throws) {
            EXPECT_EQ(status.message, "no more rows") << c.what;
        }
        EXPECT_EQ(next, c.rows) << c.what;
        EXPECT_EQ(have, want.substr(0, have.size())) << c.what;
        if (c.width > 2048) {
            EXPECT_EQ(blocks, c.height) << c.what;
        }
        if (c.width == 1 && c.stopAtBlock < 0) {
            EXPECT_GT(blocks, 1) << c.what;
        }
        EXPECT_LEDGER_BALANCED(ledger);
    }
}

// A load through the handle of the probe: the module's open of the name is served from it, so
// the load holds no other open; the rows are stream()'s, and the handle stays the caller's.
TEST(HostLook, AHeldFileLoadsThroughItsProbesHandle) {
    const Pixels picture = xbmtest::pattern(20, 6, 4);
    xbmtest::ScratchDir dir;
    const std::string path = dir.write("in.xbm", xbmtest::xbmText(picture, "in"));
    std::vector<std::string> want;
    ASSERT_TRUE(xbmtest::module()
                    .stream(path,
                            [&](const uint8_t* row, int32_t, uint32_t bytes) {
                                want.emplace_back(reinterpret_cast<const char*>(row), bytes);
                                return int32_t{FLT_SUCCESS};
                            })
                    .ok());
    const xbmtest::Ledger ledger;
    const std::u16string name = xbmtest::wide(path);
    const int32_t before = QuarnelOpenHandles();
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    ASSERT_GE(handle, 0);
    xbmhost::ImageInfo info;
    ASSERT_TRUE(xbmtest::module().probeHandle(handle, info).ok());
    std::vector<std::string> rows;
    int32_t mostOpen = 0;
    const xbmhost::Status status = xbmtest::module().streamHeld(
        path, handle, info, [&](const uint8_t* row, int32_t, uint32_t bytes) {
            mostOpen = std::max(mostOpen, QuarnelOpenHandles());
            rows.emplace_back(reinterpret_cast<const char*>(row), bytes);
            return int32_t{FLT_SUCCESS};
        });
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(rows, want);
    EXPECT_EQ(mostOpen, before + 1) << "the module opened the file again";
    EXPECT_EQ(QuarnelOpenHandles(), before + 1) << "the module's close closed the caller's handle";
    // The loan ended with the load: a later open of the name is an open of its own.
    const int32_t again = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    EXPECT_NE(again, handle);
    QuarnelClose(again);
    QuarnelClose(handle);
    EXPECT_EQ(QuarnelOpenHandles(), before);
    EXPECT_LEDGER_BALANCED(ledger);
}

// --- the PNM reader ------------------------------------------------------------------------

struct PnmCase {
    const char* what;
    std::string bytes;
    const char* error;  // a piece of the reason, or null when it reads
    const char* rows;   // the rows as 0 and 1, when it reads
};

TEST(PnmReader, HeadersAndSamples) {
    const PnmCase cases[] = {
        {"comments between every token", "P1 # a\n#b\n3#c\n 2 # d\n010 1\n11", nullptr, "010111"},
        {"digits run together in P1", "P1\n4 1\n0110", nullptr, "0110"},
        {"P2 maxval 1", "P2\n2 1\n1\n0 1", nullptr, "10"},
        {"P5 at maxval 65535", std::string("P5\n2 1\n65535\n\x00\x01\xff\xff", 17), nullptr, "10"},
        {"P6 at maxval 3", std::string("P6 1 1 3\n\x00\x03\x00", 12), nullptr, "0"},
        // Compared as the file holds them: rounded to 8 bits first, both would be 128, white.
        {"P2 at maxval 1000, before rounding", "P2\n2 1\n1000\n501 502\n", nullptr, "10"},
        {"P5 at maxval 65535, before rounding", std::string("P5\n2 1\n65535\n\x80\x7f\x80\x80", 17),
         nullptr, "10"},
        {"P4 padding bits ignored", std::string("P4\n3 1\n\xbf", 8), nullptr, "101"},
        {"no magic", "Q1\n1 1\n0", "not a PNM file", nullptr},
        {"P7 is no PNM of ours", "P7\n1 1\n0", "not a PNM file", nullptr},
        {"zero width", "P1\n0 1\n", "size of 0 x 1", nullptr},
        {"width beyond int32", "P1\n2147483648 1\n", "too large", nullptr},
        {"negative height", "P1\n1 -1\n", "no valid height", nullptr},
        {"maxval 0", "P2\n1 1\n0\n0", "maxval of 0", nullptr},
        {"maxval 65536", "P2\n1 1\n65536\n0", "maxval of 65536", nullptr},
        {"no white space after the maxval", "P5\n1 1\n255", "does not end in white space", nullptr},
        {"a sample above the maxval", "P2\n2 1\n9\n3 10\n", "above the maxval 9", nullptr},
        {"binary sample above the maxval", std::string("P5\n1 1\n9\n\x0a", 10),
         "above the maxval 9", nullptr},
        {"plain data ends early", "P2\n2 2\n255\n0 0 0", "ends early, in row 2 of 2", nullptr},
        {"binary data ends early", "P6\n2 1\n255\n\x01\x02\x03", "ends early, in row 1 of 1",
         nullptr},
        {"P1 with a stray byte", "P1\n2 1\n0x", "other than 0 and 1", nullptr},
        {"a row wider than xbm takes", "P6\n100000000 1\n255\n", "wider than xbm converts",
         nullptr},
    };
    const xbmtest::ScratchDir dir;
    for (const PnmCase& c : cases) {
        std::FILE* file = std::fopen(dir.write("case.pnm", c.bytes).c_str(), "rb");
        ASSERT_NE(file, nullptr) << c.what;
        std::string rows;
        std::string error;
        try {
            xbmcli::ConversionMemory memory(xbmcli::MemoryBudget::standard());
            xbmcli::Damage damage;
            const std::unique_ptr<xbmcli::BitRows> reader =
                xbmcli::openRowReader(xbmcli::Content::pnm, file, xbmcli::Threshold(),
                                      xbmcli::MemoryBudget::standard(), memory, damage);
            std::vector<uint8_t> row(xbmcli::bitRowBytes(reader->width()));
            for (uint32_t y = 0; y < reader->height(); ++y) {
                reader->read(row.data());
                for (uint32_t x = 0; x < reader->width(); ++x)
                    rows += xbmcli::isBlack(row.data(), x) ? '1' : '0';
            }
        } catch (const xbmcli::ConvertError& e) {
            error = e.what();
        }
        std::fclose(file);
        if (c.error == nullptr) {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(rows, c.rows) << c.what;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos)
                << c.what << ": have '" << error << "', want '" << c.error << "'";
        }
    }
}

// P4 rows handed to a save from the input's block many at a time, and one at a time across
// the block's end: the same pixels, padding cleared, and a file cut short fails in the row
// that it cuts, wherever that falls.
TEST(PnmReader, RowsFromTheBlockAsTheSaveAsksForThem) {
    constexpr size_t kBlock = xbmcli::kStreamBlock;
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        size_t dataBytes;  // of the file's rows; fewer than width x height cuts it short
        int32_t cutRow;    // the row named in the error, 0 for none
    };
    const Case cases[] = {
        {"one-byte rows over two blocks", 1, 300000, 300000, 0},
        {"rows that straddle the block's end", 8005, 300, 300 * 1001, 0},
        {"rows wider than a block", 8 * 300000, 2, 600000, 0},
        {"cut in the second block", 7, 300000, 270000, 270001},
        {"cut at the block's end", 1, 300000, kBlock, kBlock + 1},
        {"cut in a row across the block's end", 8005, 300, kBlock + 10, 262},
        {"cut inside the first block", 8005, 300, 5000, 5},
    };
    const xbmtest::ScratchDir dir;
    for (const Case& c : cases) {
        const uint32_t bytes = xbmcli::rowBytes(c.width);
        std::string file = "P4\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
        const size_t header = file.size();
        uint32_t seed = 12345;
        for (size_t i = 0; i < c.dataBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            file += static_cast<char>(seed >> 24);
        }
        std::FILE* in = std::fopen(dir.write("case.pbm", file).c_str(), "rb");
        ASSERT_NE(in, nullptr) << c.what;
        std::string error;
        int32_t y = 0;
        size_t wrong = 0;
        try {
            xbmcli::ConversionMemory memory(xbmcli::MemoryBudget::standard());
            xbmcli::Damage damage;
            const std::unique_ptr<xbmcli::BitRows> reader =
                xbmcli::openRowReader(xbmcli::Content::pnm, in, xbmcli::Threshold(),
                                      xbmcli::MemoryBudget::standard(), memory, damage);
            xbmcli::ReaderSource source(*reader);
            std::vector<uint8_t> row(bytes);
            std::vector<uint8_t> want(bytes);
            for (; y < c.height; ++y) {
                std::fill(row.begin(), row.end(), uint8_t{0xA5});
                EXPECT_TRUE(source.fill(y, row.data()));
                std::copy_n(file.data() + header + size_t{bytes} * static_cast<size_t>(y), bytes,
                            want.data());
                xbmcli::clearPadding(want.data(), c.width);
                if (row != want) ++wrong;
            }
        } catch (const xbmcli::ConvertError& e) {
            error = e.what();
        }
        std::fclose(in);
        EXPECT_EQ(wrong, 0u) << c.what;
        if (c.cutRow == 0) {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(y, c.height) << c.what;
        } else {
            EXPECT_EQ(error, "the PNM data ends early, in row " + std::to_string(c.cutRow) +
                                 " of " + std::to_string(c.height))
                << c.what;
            EXPECT_EQ(y, c.cutRow - 1) << c.what;
        }
    }
}

// A one-bit greyscale PNG, as the program writes them, read back as the plain conversion reads
// it at each threshold: its own rows where the threshold keeps black black and white white,
// else its pixels thresholded, all white at 0 and all black at 256.
TEST(PngReader, OneBitGreyRowsAtEveryThreshold) {
    constexpr int32_t kWidth = 13;  // padding in the last byte
    constexpr int32_t kHeight = 3;
    const std::string pattern[kHeight] = {"1010110000001", "0111111111110", "0000000000000"};
    const xbmtest::ScratchDir dir;
    const std::string path = dir.path() + "/bits.png";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        xbmcli::PngWriter writer(out, kWidth, kHeight);
        for (const std::string& text : pattern) {
            std::vector<uint8_t> row(xbmcli::rowBytes(kWidth));
            for (uint32_t x = 0; x < kWidth; ++x) {
                if (text[x] == '1') xbmcli::setBlack(row.data(), x);
            }
            writer.write(row.data());
        }
        writer.finish();
        ASSERT_EQ(std::fclose(out), 0);
    }
    const std::string rows = pattern[0] + pattern[1] + pattern[2];
    const struct {
        int level;
        std::string want;
    } cases[] = {{1, rows},
                 {128, rows},
                 {255, rows},
                 {0, std::string(rows.size(), '0')},
                 {256, std::string(rows.size(), '1')}};
    for (const auto& c : cases) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::string have;
        {
            xbmcli::ConversionMemory memory(xbmcli::MemoryBudget::standard());
            xbmcli::Damage damage;
            const std::unique_ptr<xbmcli::BitRows> reader =
                xbmcli::openRowReader(xbmcli::Content::png, in, xbmcli::Threshold(c.level),
                                      xbmcli::MemoryBudget::standard(), memory, damage);
            std::vector<uint8_t> row(xbmcli::bitRowBytes(reader->width()));
            for (uint32_t y = 0; y < reader->height(); ++y) {
                std::fill(row.begin(), row.end(), uint8_t{0xA5});
                reader->read(row.data());
                for (uint32_t x = 0; x < reader->width(); ++x)
                    have += xbmcli::isBlack(row.data(), x) ? '1' : '0';
                EXPECT_EQ(row.back() & 0x07, 0) << "level " << c.level << ": padding bits";
            }
        }
        std::fclose(in);
        EXPECT_EQ(have, c.want) << "level " << c.level;
    }
}

TEST(Threshold, GreyColourAndTransparency) {
    // The default limit lies between 127 and 128 on a scale of 255. Samples of another range are
    // scaled to that before they are compared, as the two 16-bit cases show.
    const xbmcli::Threshold half;
    EXPECT_TRUE(half.grey(127, 255));
    EXPECT_FALSE(half.grey(128, 255));
    EXPECT_TRUE(half.grey(32767, 65535));      // 127.498 of 255
    EXPECT_FALSE(half.grey(32896, 65535));     // 128 of 255
    EXPECT_TRUE(half.rgb(255, 0, 0, 255));     // red is dark: luma 76
    EXPECT_FALSE(half.rgb(0, 255, 0, 255));    // green is light: luma 150
    EXPECT_FALSE(half.rgba(0, 0, 0, 0, 255));  // transparent black shows the white ground
    EXPECT_TRUE(half.rgba(0, 0, 0, 255, 255));
    EXPECT_TRUE(half.rgba(0, 0, 0, 128, 255));  // half-covered black: 127.5
    // One step less cover lets 255 - 127 = 128 of the white ground through, which is no longer
    // dark enough.
    EXPECT_FALSE(half.rgba(0, 0, 0, 127, 255));
    // The two ends of the range: at 0 even black comes out white, and at 256 even full white comes
    // out black. A sample is therefore black when it is below the limit, not when it equals it.
    EXPECT_FALSE(xbmcli::Threshold(0).grey(0, 255));
    EXPECT_TRUE(xbmcli::Threshold(256).grey(255, 255));
}

TEST(Formats, NamesAndExtensions) {
    const std::pair<const char*, std::optional<xbmcli::Format>> cases[] = {
        {"a.xbm", xbmcli::Format::xbm},
        {"A.XBM", xbmcli::Format::xbm},
        {"dir.png/a.PnG", xbmcli::Format::png},
        {"a.pbm", xbmcli::Format::pbm},
        {"a.pnm", xbmcli::Format::pbm},
        {"a.pgm", xbmcli::Format::pgm},
        {"a.ppm", xbmcli::Format::ppm},
        {"a.gif", std::nullopt},
        {"dir.png/a", std::nullopt},
        {"a", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(xbmcli::formatOfPath(path), want) << path;
    EXPECT_EQ(xbmcli::formatNames(), "xbm, png, pbm, pnm, pgm or ppm");
    const std::pair<xbmcli::Format, const char*> extensions[] = {
        {xbmcli::Format::xbm, ".xbm"}, {xbmcli::Format::png, ".png"}, {xbmcli::Format::pbm, ".pbm"},
        {xbmcli::Format::pgm, ".pgm"}, {xbmcli::Format::ppm, ".ppm"},
    };
    for (const auto& [format, want] : extensions) EXPECT_EQ(xbmcli::extensionOf(format), want);
}

// Every seed of a reader's corpus is taken by its own row's signature and by no other's; text
// and heads too short for a signature by none.
TEST(Formats, EachSignatureTakesItsOwnFilesOnly) {
    const auto table = xbmcli::formatTable();
    size_t seeds = 0;
    for (const xbmcli::FormatRow& row : table) {
        if (row.recognise == nullptr) continue;
        const std::string folder = std::string(XBM_SOURCE_DIR "/fuzz/corpus/") + row.key;
        for (const auto& entry : std::filesystem::directory_iterator(xbmtest::fsPath(folder))) {
            const std::string head = readFile(entry.path().string()).substr(0, xbmcli::kSniffBytes);
            const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
            for (const xbmcli::FormatRow& other : table) {
                if (other.recognise == nullptr) continue;
                EXPECT_EQ(other.recognise(bytes, head.size()), &other == &row)
                    << entry.path().string() << " by " << other.name;
            }
            EXPECT_EQ(xbmcli::contentOf(bytes, head.size()), row.content) << entry.path().string();
            ++seeds;
        }
    }
    EXPECT_GE(seeds, 8u);
    for (const std::string head : {"#define a_width 8\n", "", "BM", "P7", "P8\n", "GIF88a",
                                   "RIFF\x10\x01\x02\x03WEBQ", "\x89PNG\r\n"}) {
        EXPECT_EQ(
            xbmcli::contentOf(reinterpret_cast<const unsigned char*>(head.data()), head.size()),
            xbmcli::Content::other)
            << head;
    }
}

// The fuzz targets and replays that CMake makes, one per pixel reader of this build, are the
// table's.
TEST(Formats, CMakeMakesATargetForEachReaderOfTheTable) {
    std::string keys;
    for (const xbmcli::FormatRow& row : xbmcli::formatTable()) {
        if (row.reader.open != nullptr) keys += (keys.empty() ? "" : " ") + std::string(row.key);
    }
    EXPECT_EQ(keys, XBM_PIXEL_READERS_LISTED);
}

// A build names the formats it reads, in the words every build before the table used, and no
// format that it does not read: not in its messages, its help or its manual page.
TEST(Formats, ABuildNamesTheFormatsItReadsAndNoOthers) {
    std::vector<std::string> read = {"XBM", "PBM/PGM/PPM", "PNG", "PAM", "BMP"};
    if (XBM_READ_JPEG) read.emplace_back("JPEG");
    if (XBM_READ_GIF) read.emplace_back("GIF");
    if (XBM_READ_TIFF) read.emplace_back("TIFF");
    if (XBM_READ_WEBP) read.emplace_back("WebP");
    std::string want;
    for (size_t i = 0; i < read.size(); ++i) {
        want += (i == 0 ? "" : i + 1 == read.size() ? " or " : ", ") + read[i];
    }
    EXPECT_EQ(xbmcli::formatsRead(), want);
    std::string help = xbmcli::programHelp() + xbmcli::manPage();
    for (const xbmcli::CommandHelp& command : xbmcli::commands()) {
        help += xbmcli::commandHelp(command);
    }
    for (const xbmcli::FormatRow& row : xbmcli::formatTable()) {
        EXPECT_EQ(help.find(row.name) != std::string::npos, row.reader.built) << row.name;
    }
}

// The README's table of formats is the program's, a row each: what a person reads there is
// what the program does.
TEST(Formats, TheReadmeListsTheTable) {
    std::string want =
        "| Format | Read by | In a build | What of it | Written as |\n|---|---|---|---|---|\n";
    for (const xbmcli::FormatRow& row : xbmcli::formatTable()) {
        std::string written;
        for (const xbmcli::WrittenName& name : row.written) {
            written += (written.empty() ? "`." : ", `.") + std::string(name.name) + "`";
        }
        want += std::string("| ") + row.listed + " | " + row.readBy + " | " +
                (row.option != nullptr ? "`" + std::string(row.option) + "`" : "always") + " | " +
                row.detail + " | " + written + " |\n";
    }
    EXPECT_NE(readFile(XBM_SOURCE_DIR "/README.md").find(want), std::string::npos)
        << "README.md's table of formats, as the program's table has it:\n"
        << want;
}

// --- the manual page -------------------------------------------------------------------------

// The checked-in page is that of a build reading every format; one without some readers names
// only what it reads (above), so its page differs there.
TEST(ManPage, TheCheckedInPageIsTheHelpText) {
    bool everyFormat = true;
    for (const xbmcli::FormatRow& row : xbmcli::formatTable()) {
        everyFormat = everyFormat && row.reader.built;
    }
    if (everyFormat) {
        EXPECT_EQ(readFile(XBM_SOURCE_DIR "/doc/xbm.1"), xbmcli::manPage())
            << "doc/xbm.1 is out of date: cmake --build BUILD --target manpage";
    }
    const std::string page = xbmcli::manPage();
    for (const xbmcli::CommandHelp& command : xbmcli::commands()) {
        EXPECT_NE(page.find(std::string(".SS ") + command.name + "\n"), std::string::npos)
            << command.name;
        for (const xbmcli::OptionHelp& option : command.options) {
            std::string escaped;
            for (const char* p = option.names; *p != 0; ++p)
                escaped += *p == '-' ? std::string("\\-") : std::string(1, *p);
            EXPECT_NE(page.find(".B " + escaped + "\n"), std::string::npos)
                << command.name << " " << option.names;
        }
    }
}

// A JPEG reader told of a later shrink decodes at 1/2, 1/4 or 1/8 of the size, never below
// the target; other readers keep their size.
TEST(PixelReaders, ShrinkHintScalesJpegDecodingOnly) {
    struct Case {
        const char* seed;
        uint32_t targetWidth, targetHeight;
        uint32_t width, height;  // what the reader then gives
    };
    std::vector<Case> cases = {{"bmp/bmp_24", 5, 4, 23, 17}};
    if (XBM_READ_JPEG) {
        cases.insert(cases.end(), {{"jpeg/jpeg_colour", 23, 17, 23, 17},
                                   {"jpeg/jpeg_colour", 12, 9, 12, 9},
                                   {"jpeg/jpeg_colour", 11, 8, 12, 9},
                                   {"jpeg/jpeg_colour", 5, 4, 6, 5},
                                   {"jpeg/jpeg_grey", 1, 1, 3, 3},
                                   {"jpeg/jpeg_progressive", 3, 3, 3, 3},
                                   {"jpeg/jpeg_cmyk", 6, 9, 12, 9}});
    }
    for (const Case& c : cases) {
        const std::string path = std::string(XBM_SOURCE_DIR "/fuzz/corpus/") + c.seed;
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr) << path;
        unsigned char head[xbmcli::kSniffBytes];
        const size_t got = std::fread(head, 1, sizeof head, in);
        std::rewind(in);
        {
            xbmcli::ConversionMemory memory(xbmcli::MemoryBudget::standard());
            xbmcli::Damage damage;
            const auto reader =
                xbmcli::openPixelReader(xbmcli::contentOf(head, got), in, memory, damage);
            ASSERT_NE(reader, nullptr) << c.seed;
            reader->shrinkHint(c.targetWidth, c.targetHeight);
            EXPECT_EQ(reader->width(), c.width) << c.seed << " for " << c.targetWidth;
            EXPECT_EQ(reader->height(), c.height) << c.seed << " for " << c.targetWidth;
            EXPECT_EQ(reader->description().width, 23u) << c.seed;
            std::vector<uint8_t> row(size_t{reader->width()} * reader->channels());
            for (uint32_t y = 0; y < reader->height(); ++y) reader->read(row.data());
            EXPECT_THROW(reader->read(row.data()), xbmcli::ConvertError) << c.seed;
        }
        std::fclose(in);
    }
}

}  // namespace
