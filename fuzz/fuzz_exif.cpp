// libFuzzer entry: the EXIF block's Orientation, as the JPEG reader takes it from an APP1
// segment (formats/exif.h). The bytes are the segment's payload when they begin "Exif\0\0",
// and follow that prefix otherwise, so that the fuzzer works on the TIFF block itself. The
// value must be 1 to 8, 1 for bytes without the prefix and for blocks too short to hold a
// header, an entry count and one entry; every read stays inside the bytes (the sanitizers
// check, as each payload is a heap block of exactly its size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "formats/exif.h"

namespace {

void require(bool rule) {
    if (!rule) std::abort();
}

uint32_t checked(const unsigned char* payload, size_t size) {
    const uint32_t value = xbmcli::exifOrientation(payload, size);
    require(value >= 1 && value <= 8);
    // The prefix, the header (8), a count (2) and one entry (12).
    if (size < sizeof xbmcli::kExifPrefix + 22) require(value == 1);
    require(xbmcli::exifOrientation(payload, size) == value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kPrefix = sizeof xbmcli::kExifPrefix;
    const bool prefixed = size >= kPrefix && std::memcmp(data, xbmcli::kExifPrefix, kPrefix) == 0;
    const auto bytes = std::make_unique<unsigned char[]>(size + (prefixed ? 0 : kPrefix));
    if (prefixed) {
        if (size != 0) std::memcpy(bytes.get(), data, size);
        static_cast<void>(checked(bytes.get(), size));
        return 0;
    }
    if (size != 0) std::memcpy(bytes.get(), data, size);
    require(checked(bytes.get(), size) == 1);
    std::memcpy(bytes.get(), xbmcli::kExifPrefix, kPrefix);
    if (size != 0) std::memcpy(bytes.get() + kPrefix, data, size);
    static_cast<void>(checked(bytes.get(), size + kPrefix));
    return 0;
}
