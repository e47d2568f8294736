// Planned failures for tests: each operation asks here before it does any work.
#pragma once

#include <cstdint>

#include "xbmfilter/quarnel_testing.h"

namespace quarnel {

struct FaultPlan {
    int64_t calls[QUARNEL_OP_COUNT];
    int64_t failAt[QUARNEL_OP_COUNT];
};

// Every file operation consults the plan, so it is reached without a call into the dynamic
// linker where the platform allows.
#if defined(__ELF__)
extern thread_local constinit FaultPlan plan __attribute__((tls_model("initial-exec")));
#else
extern thread_local constinit FaultPlan plan;
#endif

// Counts the call on this thread and says whether it is the one planned to fail.
inline bool failThisCall(QuarnelOperation operation) noexcept {
    const auto i = static_cast<unsigned>(operation);
    FaultPlan& p = plan;
    ++p.calls[i];
    return p.failAt[i] != 0 && p.calls[i] == p.failAt[i];
}

}  // namespace quarnel
