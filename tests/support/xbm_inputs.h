// The odd XBM texts: those the module refuses, and those that readers read in different ways.
// Each is written once here, with what the module makes of it, and every suite that feeds such
// a text to a reader takes it from here by name: the unit suite holds the module to the codes,
// the program's diagnosis gives its words for each, the peers' table compares their readings,
// and the robustness suite runs the fuzz rules over every one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xbmtest {

struct XbmInput {
    const char* name;   // how a suite names it in its own table, and in its messages
    std::string text;   // the file's bytes
    const char* shows;  // what the input shows about the module
    int32_t probe;      // what fltInfo returns
    // What reading the file returns: the probe's refusal, or fltLoad's result into a bitmap of
    // the probed size.
    int32_t load;
};

// Accepted first, then refused for their text, then for their format, as the README lists them.
[[nodiscard]] const std::vector<XbmInput>& xbmInputs();
// The input of that name; throws when there is none, so no suite's row names a lost input.
[[nodiscard]] const XbmInput& xbmInput(std::string_view name);

}  // namespace xbmtest
