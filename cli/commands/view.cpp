#include "commands/view.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "image/threshold.h"
#include "platform/platform.h"

namespace xbmcli {
namespace {

// Indexed by top | bottom << 1.
constexpr const char* kCells[4] = {" ", "\u2580", "\u2584", "\u2588"};
constexpr const char kInkOnPaper[] = "\x1b[30;107m";
constexpr const char kReset[] = "\x1b[0m";

// The picture could not be written: said once, as the command's failure.
class OutputError : public ConvertError {
public:
    using ConvertError::ConvertError;
};

}  // namespace

void drawImage(Input& input, int32_t columns, bool colour, std::FILE* out) {
    const int64_t width = input.width();
    const int64_t height = input.height();
    const int64_t limit = columns < 1 ? 1 : columns;
    const int64_t scale = (width + limit - 1) / limit;
    const auto cells = static_cast<size_t>((width + scale - 1) / scale);
    // Black pixels counted per cell, for the upper and the lower half of the line.
    std::vector<uint32_t> black[2] = {std::vector<uint32_t>(cells), std::vector<uint32_t>(cells)};
    std::string line;
    int64_t y = 0;
    int64_t lineStart = 0;  // first pixel row of the current line of text

    const auto area = [&](size_t cell, int half) -> uint64_t {
        const int64_t x0 = static_cast<int64_t>(cell) * scale;
        const int64_t w = std::min(scale, width - x0);
        const int64_t y0 = lineStart + half * scale;
        const int64_t h = std::max<int64_t>(0, std::min(scale, height - y0));
        return static_cast<uint64_t>(w * h);
    };
    const auto flush = [&] {
        line.clear();
        if (colour) line += kInkOnPaper;
        for (size_t c = 0; c < cells; ++c) {
            int index = 0;
            for (int half = 0; half < 2; ++half) {
                const uint64_t pixels = area(c, half);
                if (pixels != 0 && 2 * static_cast<uint64_t>(black[half][c]) >= pixels) {
                    index |= 1 << half;
                }
            }
            line += kCells[index];
        }
        if (colour) line += kReset;
        line += '\n';
        if (!platform::writeText(out, line)) {
            throw OutputError(std::string("the picture cannot be written: ") +
                              std::strerror(errno));
        }
        for (auto& half : black) std::fill(half.begin(), half.end(), 0u);
    };

    input.each([&](const uint8_t* row) {
        const int half = (y - lineStart) < scale ? 0 : 1;
        for (int64_t x = 0; x < width; ++x) {
            if (isBlack(row, static_cast<uint32_t>(x))) {
                ++black[half][static_cast<size_t>(x / scale)];
            }
        }
        ++y;
        if (y - lineStart == 2 * scale || y == height) {
            flush();
            lineStart = y;
        }
    });
}

int viewCommand(const Parsed& parsed) {
    if (parsed.positional.size() != 1) throw UsageError("view needs exactly one FILE");
    const int32_t columns = parsed.integer("width", 0, 1, 100000);
    const Threshold threshold(parsed.integer("threshold", Threshold::kDefault, 0, Threshold::kMax));
    const std::string& file = parsed.positional[0];
    const std::string shown = file == platform::kStandardStream ? "standard input" : file;
    const xbmhost::Module module = xbmhost::Module::openDefault();
    try {
        Input input(module, file, threshold);
        const bool colour = platform::isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr;
        drawImage(input, columns != 0 ? columns : platform::terminalColumns(), colour, stdout);
    } catch (const OutputError& e) {
        platform::print(stderr, "xbm: %s: %s\n", shown.c_str(), e.what());
        standardOutputReported();
        return kExitFailed;
    } catch (const ConvertError& e) {
        std::fflush(stdout);
        platform::print(stderr, "xbm: %s: %s\n", shown.c_str(), e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace xbmcli
