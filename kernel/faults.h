// Planned failures for tests: each operation asks here before it does any work.
#pragma once

#include "kernel/quarnel_testing.h"

namespace quarnel {

// Counts the call on this thread and says whether it is the one planned to fail.
bool failThisCall(QuarnelOperation operation) noexcept;

}  // namespace quarnel
