// libFuzzer entry: the input as a file the host probes and loads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xbmfuzz::enforce(xbmfuzz::loadCase({reinterpret_cast<const char*>(data), size}));
    return 0;
}
