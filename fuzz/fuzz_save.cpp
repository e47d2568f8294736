// libFuzzer entry: the input as a save request: file name, image and host behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xbmfuzz::enforce(xbmfuzz::saveCase({reinterpret_cast<const char*>(data), size}));
    return 0;
}
