#include "formats/stream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "image/rows.h"

namespace xbmcli {

void failWrite() {
    throw ConvertError(std::string("the output cannot be written: ") + std::strerror(errno));
}

void finishStream(std::FILE* out, int32_t written, int32_t height) {
    if (written != height) {
        throw ConvertError("the image ended after " + std::to_string(written) + " of " +
                           std::to_string(height) + " rows");
    }
    if (std::fflush(out) != 0 || std::ferror(out)) failWrite();
}

}  // namespace xbmcli
