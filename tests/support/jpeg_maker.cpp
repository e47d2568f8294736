/*
 * Encodes grey images with libjpeg into a memory buffer and returns the file as a string. The
 * settings are applied first, then compression starts, the APP1 payloads go out, and the fill
 * callback supplies one row at a time.
 */
#include "support/jpeg_maker.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace xbmtest {

std::string greyJpeg(uint32_t width, uint32_t height, const GreyRowFill& fill,
                     const JpegMaking& making) {
    // libjpeg keeps a pointer to this array and not a copy, so it has to live until compression is
    // finished.
    std::vector<jpeg_scan_info> scans;
    for (const JpegScan& s : making.scans) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = 0;
        scan.Ss = s.first;
        scan.Se = s.last;
        scan.Ah = s.high;
        scan.Al = s.low;
        scans.push_back(scan);
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);  // a fault ends the suite, with libjpeg's words
    jpeg_create_compress(&info);
    // Starting from null makes libjpeg allocate the buffer; it belongs to the caller, hence the
    // free at the end.
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // Needs the input colour space set beforehand and resets the other parameters, so quality and
    // scans come after it.
    jpeg_set_defaults(&info);
    if (making.quality != 0) jpeg_set_quality(&info, making.quality, TRUE);
    if (making.progressive) jpeg_simple_progression(&info);
    // Comes after the progressive preset, so a custom script replaces the preset's scans when both
    // are given.
    if (!scans.empty()) {
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    // Markers are accepted only between the start of compression and the first scanline.
    for (const std::string& payload : making.app1) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    }
    std::vector<uint8_t> row(width);
    while (info.next_scanline < info.image_height) {
        fill(info.next_scanline, row);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return file;
}

std::string flatGreyJpeg(uint32_t width, uint32_t height, uint8_t grey, const JpegMaking& making) {
    return greyJpeg(
        width, height,
        [grey](uint32_t, std::vector<uint8_t>& row) { std::fill(row.begin(), row.end(), grey); },
        making);
}

}  // namespace xbmtest
