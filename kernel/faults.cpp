/*
 * Lets a thread plan its own failures, at most one per operation, against the counts failThisCall
 * advances.
 */
#include "faults.h"

namespace quarnel {

constinit thread_local FaultPlan plan{};

}  // namespace quarnel

namespace {

bool valid(QuarnelOperation operation) { return operation >= 0 && operation < QUARNEL_OP_COUNT; }

}  // namespace

extern "C" {

void QuarnelFailNth(QuarnelOperation operation, int64_t n) {
    if (!valid(operation)) return;
    const auto i = static_cast<unsigned>(operation);
    // Counted from the calls already made: after 5, n = 1 stores 6, so the next call fails.
    quarnel::plan.failAt[i] = n == 0 ? 0 : quarnel::plan.calls[i] + n;
}

// Restarts this thread's call counts too.
void QuarnelFailNone(void) { quarnel::plan = quarnel::FaultPlan{}; }

int64_t QuarnelCalls(QuarnelOperation operation) {
    return valid(operation) ? quarnel::plan.calls[static_cast<unsigned>(operation)] : 0;
}

}  // extern "C"
