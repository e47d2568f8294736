/*
 * Picks the writer class for a format; the three PNM formats share one class and differ only in
 * the kind passed, and `plain` has no effect on PNG.
 */
#include "formats/writer.h"

#include "formats/png.h"
#include "formats/pnm.h"

namespace xbmcli {

std::unique_ptr<RowWriter> makeWriter(Format format, std::FILE* out, bool plain, int32_t width,
                                      int32_t height) {
    switch (format) {
        case Format::png:
            return std::make_unique<PngWriter>(out, width, height);
        case Format::pbm:
            return std::make_unique<PnmWriter>(out, PnmWriter::Kind::bitmap, plain, width, height);
        case Format::pgm:
            return std::make_unique<PnmWriter>(out, PnmWriter::Kind::greymap, plain, width, height);
        case Format::ppm:
            return std::make_unique<PnmWriter>(out, PnmWriter::Kind::pixmap, plain, width, height);
        // Leaves the switch for the throw below, which also catches a value outside the enum.
        case Format::xbm:
            break;
    }
    throw ConvertError("no writer for XBM");
}

}  // namespace xbmcli
