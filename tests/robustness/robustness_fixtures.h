// The fixtures of tests/data/robustness and what an intact kernel makes of each.
#pragma once

#include <cstdint>
#include <string>

#include "support/fixtures.h"
#include "xbmfilter/filter.h"

namespace xbmrobust {

struct Fixture {
    const char* file;
    int32_t probe;  // fltInfo
    int32_t width;  // the bitmap the load gets: the header's size, or 8 × 2 without a header
    int32_t height;
    int32_t load;  // fltLoad into that bitmap
    int32_t rows;  // rows it delivers
};

inline constexpr Fixture kFixtures[] = {
    {"char_10x3_hotspot.xbm", FLT_SUCCESS, 10, 3, FLT_SUCCESS, 3},
    {"short_20x3.xbm", FLT_SUCCESS, 20, 3, FLT_SUCCESS, 3},
    {"crlf_brace_next_line.xbm", FLT_SUCCESS, 12, 2, FLT_SUCCESS, 2},
    {"long_line_no_blanks.xbm", FLT_SUCCESS, 300, 3, FLT_SUCCESS, 3},
    {"wide_1200x2.xbm", FLT_SUCCESS, 1200, 2, FLT_SUCCESS, 2},
    {"truncated.xbm", FLT_SUCCESS, 16, 4, FLT_ERR_TEXT, 1},
    {"dxf_section.dxf", FLT_ERR_FORMAT, 8, 2, FLT_ERR_TEXT, 0},
    {"dxf_comment_then_xbm.xbm", FLT_ERR_FORMAT, 8, 2, FLT_SUCCESS, 2},
    {"zero_header_then_xbm.xbm", FLT_SUCCESS, 8, 2, FLT_SUCCESS, 2},
};

inline std::string fixturePath(const Fixture& fixture) {
    return xbmtest::testData(std::string("robustness/") + fixture.file);
}

inline std::string fixtureBytes(const Fixture& fixture) {
    return xbmtest::readFile(fixturePath(fixture));
}

}  // namespace xbmrobust
