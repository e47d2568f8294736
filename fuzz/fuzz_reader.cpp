// libFuzzer entry of one pixel reader; XBM_FUZZ_CONTENT names its content (jpeg, gif, ...).
#include <cstddef>
#include <cstdint>

#include "reader_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xbmfuzz::readerCase(xbmcli::Content::XBM_FUZZ_CONTENT, data, size);
    return 0;
}
