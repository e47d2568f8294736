#include "kernel/faults.h"

#include <array>

namespace {

struct Plan {
    std::array<int64_t, QUARNEL_OP_COUNT> calls{};
    std::array<int64_t, QUARNEL_OP_COUNT> failAt{};
};

thread_local Plan plan;

bool valid(QuarnelOperation operation) {
    return operation >= 0 && operation < QUARNEL_OP_COUNT;
}

}  // namespace

namespace quarnel {

bool failThisCall(QuarnelOperation operation) noexcept {
    const auto i = static_cast<size_t>(operation);
    ++plan.calls[i];
    return plan.failAt[i] != 0 && plan.calls[i] == plan.failAt[i];
}

}  // namespace quarnel

extern "C" {

void QuarnelFailNth(QuarnelOperation operation, int64_t n) {
    if (!valid(operation)) return;
    const auto i = static_cast<size_t>(operation);
    plan.failAt[i] = n == 0 ? 0 : plan.calls[i] + n;
}

void QuarnelFailNone(void) { plan = Plan{}; }

int64_t QuarnelCalls(QuarnelOperation operation) {
    return valid(operation) ? plan.calls[static_cast<size_t>(operation)] : 0;
}

}  // extern "C"
