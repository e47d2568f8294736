// What xbm view draws: a one-bit picture as lines of text, each character a cell of dots
// (braille: 2 x 4, half blocks and ASCII: 1 x 2), shrunk by a whole factor when it does not
// fit. How a shrunk dot is chosen is told in view_drawing.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "formats/input.h"

namespace xbmcli {

enum class Cells { braille, half, ascii };

// The cells --cells names, or none.
[[nodiscard]] std::optional<Cells> cellsNamed(std::string_view name);

struct ViewOptions {
    int32_t columns = 80;  // the most cells to a line
    int32_t lines = 0;     // the most lines, or 0 for no limit
    Cells cells = Cells::braille;
    bool colour = false;  // black ink on a white ground whatever the terminal's own colours
    bool invert = false;  // white pixels drawn as ink, for light text on a dark ground
};

// The picture could not be written: said once, as the command's failure.
class OutputError : public ConvertError {
public:
    using ConvertError::ConvertError;
};

// Draws the image within the columns and lines, at 1:1 when it fits, otherwise shrunk by the
// smallest whole factor that fits. Throws ConvertError.
void drawImage(Input& input, const ViewOptions& options, std::FILE* out);

// The same for a picture of width x height pixels (both above 0) whose one-bit rows
// feed(writer) writes, first to last. Throws ConvertError.
void drawRows(int64_t width, int64_t height, const ViewOptions& options, std::FILE* out,
              const std::function<void(RowWriter&)>& feed);

}  // namespace xbmcli
