// The probe and the load as fltInfo and fltLoad make them, on a handle the caller opened,
// telling an observer what they read and where they refuse it: how a program explains a
// refusal by the module's own parse.
#pragma once

#include <cstdint>

#include "Tools/Tools.h"
#include "Tools/observer.h"
#include "xbmfilter/filter.h"

namespace xbm {

// fltInfo's drawing check and header parse, from the handle's start; header is filled in on
// success.
[[nodiscard]] int32_t probeObserved(int32_t handle, XbmHeader& header, ParseObserver& observer);

// fltLoad's header parse and rows, from the handle's start, into the request's bitmap and row
// callback (its fileName is not used).
[[nodiscard]] int32_t loadObserved(int32_t handle, const LoadRequest& request,
                                   ParseObserver& observer);

}  // namespace xbm
