/*
 * Supplies the parts of the sweep that need no template: the words for its messages and the number
 * of failures the running test has recorded. failEach takes that number before a run and again
 * after its check, and stops once it has grown.
 */
#include "support/fault_sweep.h"

namespace xbmtest {

const char* kindName(QuarnelOperation kind) {
    switch (kind) {
        case QUARNEL_OP_ALLOC:
            return "allocation";
        case QUARNEL_OP_OPEN:
            return "open";
        case QUARNEL_OP_READ:
            return "read";
        case QUARNEL_OP_WRITE:
            return "write";
        case QUARNEL_OP_SEEK:
            return "seek";
        default:
            return "?";
    }
}

FaultStep FaultSweep::stepFor(int64_t n) const {
    FaultStep step;
    step.kind = kind_;
    step.n = n;
    step.intact = intactCalls_;
    if (n == 0) {
        // Step 0 is the intact run, made before the number of calls is known.
        step.what = name_ + ": intact";
    } else {
        step.what = name_ + ": " + kindName(kind_) + " " + std::to_string(n) + " of " +
                    std::to_string(intactCalls_) + " fails";
    }
    return step;
}

int FaultSweep::failureCount() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a test nothing is recorded, so the count stays 0.
    if (test == nullptr) return 0;
    const ::testing::TestResult* result = test->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        if (result->GetTestPartResult(i).failed()) ++failures;
    }
    return failures;
}

}  // namespace xbmtest
