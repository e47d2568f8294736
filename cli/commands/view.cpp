#include "commands/view.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line/status.h"
#include "platform/platform.h"
#include "prepare/threshold.h"
#include "xbmbase/utf.h"

namespace xbmcli {
namespace {

// What a view command line asks, read from it once.
struct ViewPlan {
    std::string file;
    int32_t columns = 0;  // --width, or 0 for the terminal's
    int32_t lines = 0;    // --height, or 0 for the terminal's less one
    Threshold threshold;
    uint64_t memoryLimit = 0;  // --max-memory
    bool invert = false;
    bool autoOrient = true;  // off: --no-auto-orient
};

// Throws UsageError.
ViewPlan viewPlan(const Parsed& parsed) {
    if (parsed.positional.size() != 1) throw UsageError("view needs exactly one FILE");
    ViewPlan plan;
    plan.columns = parsed.integer("width", 0, 1, 100000);
    plan.lines = parsed.integer("height", 0, 1, 100000);
    plan.threshold =
        Threshold(parsed.integer("threshold", Threshold::kDefault, 0, Threshold::kMax));
    plan.memoryLimit = parsed.bytes("max-memory", MemoryBudget::defaultLimit());
    plan.file = parsed.positional[0];
    plan.invert = parsed.has("invert");
    plan.autoOrient = !parsed.has("no-auto-orient");
    return plan;
}

// Indexed by top | bottom << 1. The ASCII characters put their ink in the same halves.
constexpr const char* kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};
constexpr const char* kAscii[4] = {" ", "\"", ",", "#"};
constexpr char kInkOnPaper[] = "\x1b[30;107m";
constexpr char kPaperOnInk[] = "\x1b[97;40m";
constexpr char kReset[] = "\x1b[0m";

// Shrunk by s, a cell half stands for the s x s pixels it covers, and is black when at least
// half of them are: the average, as area averaging gives it, through a plain threshold. That
// alone drops every line thinner than s / 2, since a one-pixel line fills 1/s of the cells it
// crosses. So on a mostly white picture a cell half is black too when it holds clearly more
// black than the picture does on average: its share above the mean share m by kSpreads
// standard deviations of the share that an even scatter of the picture's black pixels would
// give it, sqrt(m (1 - m) / pixels). Where lines, curves or letters run on paper, their cells
// are far denser than the mean; an even grey, dithered or noisy, strays that far about once
// in thirty thousand cells, so it stays white, and a photo keeps its plain threshold. On a
// mostly black picture the same holds for white. A grid as dense as every other cell is
// itself an even grey at that size: only its crossings stand out. Unshrunk, the rule is the
// plain one.
// The picture could not be written: said once, as the command's failure.
class OutputError : public ConvertError {
public:
    using ConvertError::ConvertError;
};

constexpr double kSpreads = 4.0;

// While a shrunk picture is read, each cell half keeps its share until the mean is known: at
// most 64 MiB of them.
constexpr uint64_t kMaxKeptHalves = uint64_t{1} << 24;

constexpr int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

bool drawsBlack(bool atLeastHalf, double share, uint64_t pixels, double mean) {
    if (pixels == 0) return false;
    const double spread = kSpreads * std::sqrt(mean * (1.0 - mean) / static_cast<double>(pixels));
    if (mean < 0.5) return atLeastHalf || share > mean + spread;
    if (mean > 0.5) return atLeastHalf && !(share < mean - spread);
    return atLeastHalf;
}

class Drawing final : public RowWriter {
public:
    Drawing(int64_t width, int64_t height, const ViewOptions& options, std::FILE* out)
        : width_(width), height_(height), options_(options), out_(out) {
        scale_ = ceilDiv(width, std::max<int32_t>(options.columns, 1));
        if (options.lines > 0) {
            scale_ = std::max(scale_, ceilDiv(height, 2 * int64_t{options.lines}));
        }
        cells_ = static_cast<size_t>(ceilDiv(width, scale_));
        black_.assign(2 * cells_, 0);
        if (scale_ == 1) return;
        const auto lines = static_cast<uint64_t>(ceilDiv(height, 2 * scale_));
        const uint64_t halves = 2 * uint64_t{cells_} * lines;
        if (halves > kMaxKeptHalves) {
            throw ConvertError("shrunk, it would take " + std::to_string(lines) + " lines of " +
                               std::to_string(cells_) +
                               " characters, more than xbm view draws (give --height)");
        }
        try {
            shares_.reserve(static_cast<size_t>(halves));
        } catch (const std::bad_alloc&) {
            throw ConvertError("there is not enough memory to draw it");
        }
    }

    void write(const uint8_t* row) override {
        uint64_t* counts = black_.data() + (rowInLine_ < scale_ ? 0 : cells_);
        const uint32_t bytes = rowBytes(static_cast<int32_t>(width_));
        const auto scale = static_cast<uint64_t>(scale_);
        for (uint32_t i = 0; i < bytes; ++i) {
            auto bits = static_cast<uint8_t>(row[i]);
            if (bits == 0) continue;
            const uint64_t first = uint64_t{i} * 8u;  // below the width, so in a cell
            if (first / scale == (first + 7u) / scale) {
                counts[first / scale] += static_cast<uint64_t>(std::popcount(bits));
                continue;
            }
            while (bits != 0) {
                const int bit = std::countl_zero(bits);
                bits = static_cast<uint8_t>(bits & ~(0x80u >> bit));
                const uint64_t x = first + static_cast<uint64_t>(bit);
                if (x < static_cast<uint64_t>(width_)) ++counts[x / scale];
            }
        }
        ++rowInLine_;
        ++y_;
        if (rowInLine_ == 2 * scale_ || y_ == height_) endLine();
    }

    void finish() override {
        if (scale_ == 1) return;
        const double mean = static_cast<double>(totalBlack_) /
                            (static_cast<double>(width_) * static_cast<double>(height_));
        size_t next = 0;
        for (int64_t top = 0; top < height_; top += 2 * scale_) {
            emit(top, [&](size_t, int, uint64_t pixels) {
                const float share = shares_[next++];
                return drawsBlack(share >= 0.5f, share, pixels, mean);
            });
        }
    }

private:
    [[nodiscard]] uint64_t pixelsOf(size_t cell, int64_t top) const {
        const int64_t w = std::min(scale_, width_ - static_cast<int64_t>(cell) * scale_);
        const int64_t h = std::clamp<int64_t>(height_ - top, 0, scale_);
        return static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    }

    void endLine() {
        const int64_t top = y_ - rowInLine_;
        if (scale_ == 1) {
            emit(top, [&](size_t cell, int half, uint64_t) {
                return black_[static_cast<size_t>(half) * cells_ + cell] != 0;
            });
        } else {
            for (size_t cell = 0; cell < cells_; ++cell) {
                for (int half = 0; half < 2; ++half) {
                    const uint64_t pixels = pixelsOf(cell, top + half * scale_);
                    const uint64_t black = black_[static_cast<size_t>(half) * cells_ + cell];
                    totalBlack_ += black;
                    // Kept on the side of one half that the exact count puts it.
                    float share = pixels == 0 ? 0.0f
                                              : static_cast<float>(static_cast<double>(black) /
                                                                   static_cast<double>(pixels));
                    share = 2 * black >= pixels && pixels != 0
                                ? std::max(share, 0.5f)
                                : std::min(share, std::nextafter(0.5f, 0.0f));
                    shares_.push_back(share);
                }
            }
        }
        std::fill(black_.begin(), black_.end(), 0);
        rowInLine_ = 0;
    }

    // One line of text from the cell halves' verdicts, asked for in order: cell by cell, the
    // upper half first. Halves below the picture are left blank.
    template <typename Verdict>
    void emit(int64_t top, Verdict&& isBlack) {
        const char* const* glyphs = options_.utf8 ? kBlocks : kAscii;
        line_.clear();
        if (options_.colour) line_ += options_.invert ? kPaperOnInk : kInkOnPaper;
        for (size_t cell = 0; cell < cells_; ++cell) {
            int index = 0;
            for (int half = 0; half < 2; ++half) {
                const uint64_t pixels = pixelsOf(cell, top + half * scale_);
                const bool black = isBlack(cell, half, pixels);
                if (pixels != 0 && black != options_.invert) index |= 1 << half;
            }
            line_ += glyphs[index];
        }
        if (options_.colour) line_ += kReset;
        line_ += '\n';
        if (!platform::writeText(out_, line_)) {
            throw OutputError(std::string("the picture cannot be written: ") +
                              std::strerror(errno));
        }
    }

    int64_t width_;
    int64_t height_;
    ViewOptions options_;
    std::FILE* out_;
    int64_t scale_ = 1;
    size_t cells_ = 0;
    std::vector<uint64_t>
        black_;  // per cell of the line being read: the upper halves, then the lower
    std::vector<float> shares_;  // per cell half of a shrunk picture, in the order emit asks
    uint64_t totalBlack_ = 0;
    int64_t y_ = 0;
    int64_t rowInLine_ = 0;
    std::string line_;
};

}  // namespace

void drawImage(Input& input, const ViewOptions& options, std::FILE* out) {
    if (input.width() <= 0 || input.height() <= 0) return;
    Drawing drawing(input.width(), input.height(), options, out);
    input.writeTo(drawing);
    drawing.finish();
}

int viewCommand(const Parsed& parsed) {
    const ViewPlan plan = viewPlan(parsed);
    MemoryBudget budget(plan.memoryLimit);
    const std::string& file = plan.file;
    const std::string shown =
        file == platform::kStandardStream ? "standard input" : xbmbase::printable(file);
    const xbmhost::Module module = xbmhost::Module::openDefault();
    ViewOptions options;
    options.columns = plan.columns != 0 ? plan.columns : platform::terminalColumns();
    // One line stays free for the prompt that follows, so that the top stays in view.
    const int32_t rows = platform::terminalRows();
    options.lines = plan.lines != 0 ? plan.lines : rows > 1 ? rows - 1 : rows;
    options.colour = platform::isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr;
    options.utf8 = platform::utf8Locale();
    options.invert = plan.invert;
    try {
        Input input(module, file, plan.threshold, budget, nullptr, plan.autoOrient);
        drawImage(input, options, stdout);
    } catch (const OutputError& e) {
        platform::print(stderr, "xbm: %s: %s\n", shown.c_str(), e.what());
        standardOutputReported();
        return kExitFailed;
    } catch (const ConvertError& e) {
        std::fflush(stdout);
        platform::print(stderr, "xbm: %s: %s\n", shown.c_str(),
                        xbmbase::printable(e.what()).c_str());
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        platform::print(stderr, "xbm: %s: out of memory\n", shown.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace xbmcli
