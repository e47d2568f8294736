#include "commands/view_drawing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "prepare/bayer.h"

namespace xbmcli {
namespace {

// Shrunk by s, each dot stands for the s x s pixels it covers, and no one rule serves every
// picture.
//
// A line drawing (a chart, a logo, text) is lines and areas on a plain ground. A line one or
// two pixels across is thin: a pixel is, when the run of its colour through it, along its row
// or its column, is at most two pixels long. A dot whose pixels hold a thin pixel of the ink
// is ink, whatever share of it the line fills, so that every such line stays; any other dot
// is black when at least half its pixels are, so that areas keep their edges where they were.
// The ink is the colour of the lines: the colour whose pixels are the more often thin, when
// they are at least twice as often so; otherwise the less common colour. So white lines on
// black stay as black lines on white do, and a logo that is mostly black keeps its black
// outline.
//
// A dithered or noisy picture is a grey made of scattered pixels, every one of them thin:
// there the same rule turns a grey black or white, so a dot takes the share of black of the
// pixels it covers instead, and an 8 x 8 Bayer pattern over the dots draws that share, so that
// the grey reads as the same grey.
//
// The two are told apart by texture. A pixel is on a line when the two neighbours on either
// side of it, across it in a row, a column or a diagonal, are of its colour (a diagonal only
// where the other diagonal's two are not, as in a checker they are); the others are the
// texture: the dots, checkers and short runs a dither is made of, and the ends and corners of
// a drawing's lines. Of each colour's pixels, the share that is texture: the two shares add up
// to 1 or more in every dither xbm makes, at every grey (a light grey's black pixels are all
// texture, its white ones none), and to less than a half in line drawings and in text of
// one-pixel strokes. At 3/4 the picture counts as dithered.
constexpr double kDitheredTexture = 0.75;

// While a shrunk picture is read, each dot keeps its share and what it holds until the
// texture is known: at most 48 MiB of them.
constexpr uint64_t kMaxKeptDots = uint64_t{1} << 24;

// A dot's share of black, kept in 16 bits: 0 for none, kAllBlack for all, and between them
// for the rest, so that "any" and "all" stay exact however large the dot.
constexpr uint16_t kAllBlack = 0xFFFF;

// What a dot holds, besides its share.
constexpr uint8_t kHalfBlack = 1;  // at least half its pixels are black
constexpr uint8_t kThinBlack = 2;  // a thin black pixel
constexpr uint8_t kThinWhite = 4;  // a thin white pixel

// The rows a shrunk picture keeps: a pixel's run is looked at two rows up and down.
constexpr int64_t kWindow = 5;

// Indexed by top | bottom << 1. The ASCII characters put their ink in the same halves.
constexpr const char* kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};
constexpr const char* kAscii[4] = {" ", "\"", ",", "#"};
// The braille dot at [row][column] of a cell: dots 1 to 3 down the left, 4 to 6 down the
// right, 7 and 8 below them.
constexpr uint8_t kBrailleDot[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
constexpr char kInkOnPaper[] = "\x1b[30;107m";
constexpr char kPaperOnInk[] = "\x1b[97;40m";
constexpr char kReset[] = "\x1b[0m";

constexpr int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

uint16_t shareCode(uint64_t black, uint64_t pixels) {
    if (black == 0) return 0;
    if (black >= pixels) return kAllBlack;
    const double share = static_cast<double>(black) / static_cast<double>(pixels);
    const auto code = static_cast<uint32_t>(1.0 + share * (kAllBlack - 2));
    return static_cast<uint16_t>(std::clamp<uint32_t>(code, 1, kAllBlack - 1));
}

double shareOf(uint16_t code) {
    if (code == 0 || code == kAllBlack) return code == 0 ? 0.0 : 1.0;
    return static_cast<double>(code - 1) / static_cast<double>(kAllBlack - 2);
}

// One colour's pixels of a row and of the rows about it, a bit a pixel, first pixel in bit 7:
// at(row, i) is byte i of the row dy rows away (-2 to 2), 0 beyond the picture, where no
// pixel is of either colour.
class Neighbourhood {
public:
    Neighbourhood(const uint8_t* const* rows, size_t bytes, uint8_t lastMask, bool white)
        : rows_(rows), bytes_(static_cast<int64_t>(bytes)), lastMask_(lastMask), white_(white) {}

    [[nodiscard]] unsigned at(int dy, int64_t i) const {
        const uint8_t* row = rows_[dy + 2];
        if (row == nullptr || i < 0 || i >= bytes_) return 0;
        const unsigned bits = white_ ? ~row[i] & 0xFFu : row[i];
        return i == bytes_ - 1 ? bits & lastMask_ : bits;
    }
    // The pixel n to the left of each pixel, or to the right for a negative n, at the
    // pixel's own bit.
    [[nodiscard]] unsigned left(int dy, int64_t i, int n) const {
        if (n < 0) return ((at(dy, i) << -n) | (at(dy, i + 1) >> (8 + n))) & 0xFFu;
        return ((at(dy, i) >> n) | (at(dy, i - 1) << (8 - n))) & 0xFFu;
    }

private:
    const uint8_t* const* rows_;
    int64_t bytes_;
    uint8_t lastMask_;
    bool white_;
};

// Of own, those whose run through them is at most two long, given the pixels one and two to
// either side along the run.
unsigned runOfTwoAtMost(unsigned own, unsigned before, unsigned before2, unsigned after,
                        unsigned after2) {
    const unsigned alone = ~before & ~after;
    const unsigned firstOfTwo = after & ~before & ~after2;
    const unsigned secondOfTwo = before & ~after & ~before2;
    return own & (alone | firstOfTwo | secondOfTwo) & 0xFFu;
}

class Drawing final : public RowWriter {
public:
    Drawing(int64_t width, int64_t height, const ViewOptions& options, std::FILE* out)
        : width_(width), height_(height), options_(options), out_(out) {
        if (options.cells == Cells::braille) {
            dotsWide_ = 2;
            dotsHigh_ = 4;
        }
        scale_ = ceilDiv(width, dotsWide_ * std::max<int32_t>(options.columns, 1));
        if (options.lines > 0) {
            scale_ = std::max(scale_, ceilDiv(height, dotsHigh_ * int64_t{options.lines}));
        }
        dotsX_ = ceilDiv(width, scale_);
        dotsY_ = ceilDiv(height, scale_);
        rowBytes_ = rowBytes(static_cast<int32_t>(width));
        if (width % 8 != 0) lastMask_ = static_cast<uint8_t>(0xFFu << (8 - width % 8));
        try {
            if (scale_ == 1) {
                band_.assign(static_cast<size_t>(dotsHigh_) * rowBytes_, 0);
                return;
            }
            const auto dots = static_cast<uint64_t>(dotsX_) * static_cast<uint64_t>(dotsY_);
            if (dots > kMaxKeptDots) {
                throw ConvertError("shrunk, it would take " +
                                   std::to_string(ceilDiv(dotsY_, dotsHigh_)) + " lines of " +
                                   std::to_string(ceilDiv(dotsX_, dotsWide_)) +
                                   " characters, more than xbm view draws (give --height)");
            }
            counts_.assign(static_cast<size_t>(dotsX_), 0);
            for (std::vector<uint8_t>& row : rows_) row.assign(rowBytes_, 0);
            shares_.reserve(static_cast<size_t>(dots));
            holds_.assign(static_cast<size_t>(dots), 0);
        } catch (const std::bad_alloc&) {
            throw ConvertError("there is not enough memory to draw it");
        }
    }

    void write(const uint8_t* row) override {
        if (scale_ == 1) {
            uint8_t* kept = band_.data() + static_cast<size_t>(y_ % dotsHigh_) * rowBytes_;
            std::memcpy(kept, row, rowBytes_);
            ++y_;
            if (y_ % dotsHigh_ == 0 || y_ == height_) emitBand(y_ - 1 - (y_ - 1) % dotsHigh_);
            return;
        }
        std::vector<uint8_t>& kept = rowAt(y_);
        std::memcpy(kept.data(), row, rowBytes_);
        kept.back() &= lastMask_;
        countBlack(kept.data());
        ++rowInDot_;
        ++y_;
        if (rowInDot_ == scale_ || y_ == height_) endDotRow();
        if (y_ >= 3) look(y_ - 3);
    }

    void finish() override {
        if (scale_ == 1) return;
        for (int64_t y = std::max<int64_t>(0, y_ - 2); y < y_; ++y) look(y);
        const auto pixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
        const auto shareOfTexture = [](uint64_t texture, uint64_t of) {
            return of == 0 ? 0.0 : static_cast<double>(texture) / static_cast<double>(of);
        };
        const bool dithered = shareOfTexture(texture_[1], totalBlack_) +
                                  shareOfTexture(texture_[0], pixels - totalBlack_) >=
                              kDitheredTexture;
        const double thinBlack = shareOfTexture(thin_[1], totalBlack_);
        const double thinWhite = shareOfTexture(thin_[0], pixels - totalBlack_);
        bool blackInk = 2 * totalBlack_ <= pixels;  // the less common colour
        if (thinBlack > 2 * thinWhite) blackInk = true;
        if (thinWhite > 2 * thinBlack) blackInk = false;
        const uint8_t inkThin = blackInk ? kThinBlack : kThinWhite;
        static constexpr auto kPattern = image::bayer();
        for (int64_t top = 0; top < dotsY_; top += dotsHigh_) {
            emit(top, [&](int64_t x, int64_t y) {
                const auto at = static_cast<size_t>(y * dotsX_ + x);
                if (at >= shares_.size()) return false;  // rows the input never gave
                if (dithered) {
                    const double level =
                        kPattern[static_cast<size_t>(y % 8)][static_cast<size_t>(x % 8)];
                    return shareOf(shares_[at]) * 64.0 > level + 0.5;
                }
                const uint8_t holds = holds_[at];
                if ((holds & inkThin) != 0) return blackInk;
                return (holds & kHalfBlack) != 0;
            });
        }
    }

private:
    std::vector<uint8_t>& rowAt(int64_t y) { return rows_[static_cast<size_t>(y % kWindow)]; }

    void countBlack(const uint8_t* row) {
        const auto scale = static_cast<uint64_t>(scale_);
        for (size_t i = 0; i < rowBytes_; ++i) {
            auto bits = static_cast<unsigned>(row[i]);
            if (bits == 0) continue;
            const uint64_t first = uint64_t{i} * 8u;  // below the width, so in a dot
            if (first / scale == (first + 7u) / scale) {
                counts_[static_cast<size_t>(first / scale)] +=
                    static_cast<uint64_t>(std::popcount(bits));
                continue;
            }
            while (bits != 0) {
                const int bit = std::countl_zero(static_cast<uint8_t>(bits));
                bits &= ~(0x80u >> bit);
                counts_[static_cast<size_t>((first + static_cast<uint64_t>(bit)) / scale)] += 1;
            }
        }
    }

    void endDotRow() {
        const auto rows = static_cast<uint64_t>(rowInDot_);
        const size_t first = shares_.size();
        for (int64_t x = 0; x < dotsX_; ++x) {
            const int64_t w = std::min(scale_, width_ - x * scale_);
            const uint64_t black = counts_[static_cast<size_t>(x)];
            const uint64_t pixels = static_cast<uint64_t>(w) * rows;
            totalBlack_ += black;
            shares_.push_back(shareCode(black, pixels));
            if (2 * black >= pixels) holds_[first + static_cast<size_t>(x)] |= kHalfBlack;
        }
        std::fill(counts_.begin(), counts_.end(), 0);
        rowInDot_ = 0;
    }

    // Row y, once the two rows below it are in (or there are none): its texture, and the
    // dots that hold its thin pixels.
    void look(int64_t y) {
        const uint8_t* rows[kWindow];
        for (int64_t dy = -2; dy <= 2; ++dy) {
            const int64_t r = y + dy;
            rows[dy + 2] = r >= 0 && r < y_ ? rowAt(r).data() : nullptr;
        }
        uint8_t* holds = holds_.data() + static_cast<size_t>(y / scale_ * dotsX_);
        for (unsigned white = 0; white < 2; ++white) {
            const Neighbourhood n(rows, rowBytes_, lastMask_, white != 0);
            const uint8_t thinFlag = white != 0 ? kThinWhite : kThinBlack;
            uint64_t texture = 0;
            uint64_t thinPixels = 0;
            for (int64_t i = 0; i < static_cast<int64_t>(rowBytes_); ++i) {
                const unsigned own = n.at(0, i);
                if (own == 0) continue;
                const unsigned upLeft = n.left(-1, i, 1);
                const unsigned upRight = n.left(-1, i, -1);
                const unsigned downLeft = n.left(1, i, 1);
                const unsigned downRight = n.left(1, i, -1);
                const unsigned line = (n.left(0, i, 1) & n.left(0, i, -1)) |
                                      (n.at(-1, i) & n.at(1, i)) |
                                      (upLeft & downRight & ~(upRight | downLeft)) |
                                      (upRight & downLeft & ~(upLeft | downRight));
                texture += static_cast<uint64_t>(std::popcount(own & ~line & 0xFFu));
                const unsigned thin =
                    runOfTwoAtMost(own, n.left(0, i, 1), n.left(0, i, 2), n.left(0, i, -1),
                                   n.left(0, i, -2)) |
                    runOfTwoAtMost(own, n.at(-1, i), n.at(-2, i), n.at(1, i), n.at(2, i));
                if (thin == 0) continue;
                markDots(holds, i, thin, thinFlag);
                thinPixels += static_cast<uint64_t>(std::popcount(thin));
            }
            texture_[1 - white] += texture;
            thin_[1 - white] += thinPixels;
        }
    }

    void markDots(uint8_t* holds, int64_t byte, unsigned bits, uint8_t flag) const {
        const auto scale = static_cast<uint64_t>(scale_);
        const auto first = static_cast<uint64_t>(byte) * 8u;
        if (first / scale == (first + 7u) / scale) {
            holds[first / scale] |= flag;
            return;
        }
        while (bits != 0) {
            const int bit = std::countl_zero(static_cast<uint8_t>(bits));
            bits &= ~(0x80u >> bit);
            holds[(first + static_cast<uint64_t>(bit)) / scale] |= flag;
        }
    }

    void emitBand(int64_t top) {
        emit(top, [&](int64_t x, int64_t y) {
            const uint8_t* row = band_.data() + static_cast<size_t>(y % dotsHigh_) * rowBytes_;
            return (row[static_cast<size_t>(x / 8)] & (0x80u >> (x % 8))) != 0;
        });
    }

    // One line of text from the dots of the rows from top on, isBlack(x, y) asked for each
    // dot of the picture; dots beyond its right or bottom edge are left blank.
    template <typename Verdict>
    void emit(int64_t top, Verdict&& isBlack) {
        line_.clear();
        if (options_.colour) line_ += options_.invert ? kPaperOnInk : kInkOnPaper;
        for (int64_t left = 0; left < dotsX_; left += dotsWide_) {
            unsigned glyph = 0;
            for (int64_t dy = 0; dy < dotsHigh_ && top + dy < dotsY_; ++dy) {
                for (int64_t dx = 0; dx < dotsWide_ && left + dx < dotsX_; ++dx) {
                    if (isBlack(left + dx, top + dy) == options_.invert) continue;
                    glyph |= options_.cells == Cells::braille ? kBrailleDot[dy][dx]
                                                              : 1u << static_cast<unsigned>(dy);
                }
            }
            appendGlyph(glyph);
        }
        if (options_.colour) line_ += kReset;
        line_ += '\n';
        if (!platform::writeText(out_, line_)) {
            throw OutputError(std::string("the picture cannot be written: ") +
                              std::strerror(errno));
        }
    }

    void appendGlyph(unsigned dots) {
        if (options_.cells != Cells::braille) {
            line_ += (options_.cells == Cells::half ? kBlocks : kAscii)[dots];
        } else if (dots == 0) {
            line_ += ' ';  // as a blank half block is, and the same to the eye
        } else {
            const unsigned code = 0x2800u + dots;  // UTF-8 of three bytes
            line_ += static_cast<char>(0xE0u | (code >> 12));
            line_ += static_cast<char>(0x80u | ((code >> 6) & 0x3Fu));
            line_ += static_cast<char>(0x80u | (code & 0x3Fu));
        }
    }

    int64_t width_;
    int64_t height_;
    ViewOptions options_;
    std::FILE* out_;
    int64_t dotsWide_ = 1;
    int64_t dotsHigh_ = 2;
    int64_t scale_ = 1;
    int64_t dotsX_ = 0;
    int64_t dotsY_ = 0;
    size_t rowBytes_ = 0;
    uint8_t lastMask_ = 0xFF;       // the pixels of a row's last byte
    std::vector<uint8_t> band_;     // unshrunk: the rows of the line being read
    std::vector<uint64_t> counts_;  // shrunk: per dot of the dot row being read, its black
    std::array<std::vector<uint8_t>, kWindow> rows_;  // shrunk: the last rows, by y % kWindow
    std::vector<uint16_t> shares_;  // shrunk: per dot, its share, dot row after dot row
    std::vector<uint8_t> holds_;    // shrunk: per dot, what it holds (kHalfBlack, kThin...)
    uint64_t totalBlack_ = 0;
    uint64_t texture_[2] = {0, 0};  // shrunk: the pixels on no line, white and black
    uint64_t thin_[2] = {0, 0};     // shrunk: the thin pixels, white and black
    int64_t y_ = 0;
    int64_t rowInDot_ = 0;
    std::string line_;
};

}  // namespace

std::optional<Cells> cellsNamed(std::string_view name) {
    if (name == "braille") return Cells::braille;
    if (name == "half") return Cells::half;
    if (name == "ascii") return Cells::ascii;
    return std::nullopt;
}

void drawRows(int64_t width, int64_t height, const ViewOptions& options, std::FILE* out,
              const std::function<void(RowWriter&)>& feed) {
    Drawing drawing(width, height, options, out);
    feed(drawing);
    drawing.finish();
}

void drawImage(Input& input, const ViewOptions& options, std::FILE* out) {
    if (input.width() <= 0 || input.height() <= 0) return;
    drawRows(input.width(), input.height(), options, out,
             [&](RowWriter& drawing) { input.writeTo(drawing); });
}

}  // namespace xbmcli
