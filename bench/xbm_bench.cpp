// The benchmark's own program: makes the test images (the same bytes every time), and times the
// module's load and save through the stand-in host, without any conversion around them.
//
//   xbm_bench gen KIND DIR           writes DIR/KIND.pbm, DIR/KIND_8.xbm and DIR/KIND_16.xbm
//   xbm_bench load [-n N] FILE...    streams every row of every file to a sink that reads them
//   xbm_bench save [-n N] [-f] PBM... -o DIR   saves each in-memory image as DIR/<name>.xbm
//                                    (-f: into new files, the old ones removed before each pass)
//   xbm_bench verify [-i] XBM PBM    decodes XBM through the module and compares with PBM
//                                    (-i: every pixel expected the other way round)
//   xbm_bench same PBM PBM           compares the pixels of two PBM files
//
// KIND: random_WxH, scan_WxH, strip, icons (10,000 small files in DIR/icons/).
// load and save print the median wall time of N passes (default 1) over all files.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "xbmfilter/filterhost.h"

namespace {

// SplitMix64: the state moves on by a fixed odd step and the output is a mix of the state alone,
// so the same seed gives the same sequence on any platform. The generated images rely on that to
// come out with the same bytes each time.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0, since it is the divisor.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Turns the bit order round in three steps: halves, then pairs, then single bits. 0x13 becomes
// 0x31, then 0xC4, then 0xC8, which is 00010011 read backwards.
uint8_t reversed(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Rows in host order: first pixel in bit 7, 1 is black.
class Pattern {
public:
    Pattern(int32_t width, int32_t height) : width_(width), height_(height) {}
    virtual ~Pattern() = default;
    [[nodiscard]] int32_t width() const { return width_; }
    [[nodiscard]] int32_t height() const { return height_; }
    // Rounds up to whole bytes: widths 1 and 8 need 1 byte, width 9 needs 2. The cast comes first
    // so that the addition is done in size_t.
    [[nodiscard]] size_t rowBytes() const { return (static_cast<size_t>(width_) + 7) / 8; }
    // Rows are asked for in order, from 0.
    virtual void row(int32_t y, uint8_t* out) = 0;

private:
    int32_t width_;
    int32_t height_;
};

// Noise: each byte is the top 8 bits of a fresh draw, so a row depends on the seed, the width and
// the number of rows already produced.
class RandomPattern : public Pattern {
public:
    RandomPattern(int32_t width, int32_t height, uint64_t seed)
        : Pattern(width, height), rng_{seed} {}
    void row(int32_t /*y*/, uint8_t* out) override {
        for (size_t i = 0; i < rowBytes(); ++i) out[i] = static_cast<uint8_t>(rng_.next() >> 56);
        trim(out);
    }

protected:
    // Clears the bits past the last pixel. Width 13 takes 2 bytes with 3 spare bits, so the last
    // byte is masked with 0xF8; a width that is a multiple of 8 has no spare bits and is left
    // alone.
    void trim(uint8_t* out) const {
        const int spare = static_cast<int>(rowBytes() * 8 - static_cast<size_t>(width()));
        if (spare > 0) out[rowBytes() - 1] &= static_cast<uint8_t>(0xFF << spare);
    }

private:
    Rng rng_;
};

// A page of text as a scanner sees it: lines of word-like blobs of strokes on white, and dust.
class ScanPattern : public Pattern {
public:
    ScanPattern(int32_t width, int32_t height, uint64_t seed)
        : Pattern(width, height), seed_(seed), dust_{seed ^ 0xD057} {}

    void row(int32_t y, uint8_t* out) override {
        std::memset(out, 0, rowBytes());
        const int32_t inPage = y - kMargin;
        if (inPage >= 0 && y < height() - kMargin) {
            const int32_t line = inPage / kPitch;
            const int32_t dy = inPage % kPitch;
            // The strokes serve all rows of a text line and are laid out again only when the line
            // changes. currentLine_ starts at -1, which no real line equals, so the first text row
            // lays them out too.
            if (line != currentLine_) layOut(line);
            if (dy < kGlyphHeight) {
                for (const Stroke& s : strokes_) {
                    if (dy >= s.top && dy < s.bottom) paint(out, s.left, s.right);
                }
            }
        }
        // Adds 0 to 2 single black pixels to each row, margins included. One generator runs
        // through the whole page, so skipping or repeating a row would move the dust in the rows
        // after it.
        for (uint32_t n = dust_.below(3); n > 0; --n) {
            const auto x = static_cast<int32_t>(dust_.below(static_cast<uint32_t>(width())));
            paint(out, x, x + 1);
        }
    }

private:
    static constexpr int32_t kMargin = 300;
    // A text line takes 100 rows, of which the first 60 hold glyphs and the other 40 stay white.
    static constexpr int32_t kPitch = 100;
    static constexpr int32_t kGlyphHeight = 60;
    // A black rectangle that includes left and top but not right and bottom. Columns count from
    // the page edge, rows from the first row of the text line.
    struct Stroke {
        int32_t left, right, top, bottom;
    };

    // Builds the strokes of one text line from the seed and the line number alone, so a line looks
    // the same whatever was laid out before it.
    void layOut(int32_t line) {
        currentLine_ = line;
        strokes_.clear();
        Rng rng{seed_ + static_cast<uint64_t>(line) * 7919u};
        int32_t x = kMargin;
        const int32_t right = width() - kMargin;
        // Each turn makes a word of 2 to 9 letters and then a gap of 30 to 59 columns. The gap is
        // added even when no letter fits, so x keeps growing and the loop ends.
        while (x < right) {
            const auto letters = static_cast<int32_t>(2 + rng.below(8));
            for (int32_t k = 0; k < letters && x + 40 < right; ++k) {
                const auto w = static_cast<int32_t>(24 + rng.below(20));
                // A letter is a stem on the left, a second stem on the right half of the time, and
                // a crossbar, all 7 pixels thick. It is 24 to 43 columns wide with 8 white columns
                // after it.
                strokes_.push_back({x, x + 7, 0, kGlyphHeight});
                if (rng.below(2) != 0) strokes_.push_back({x + w - 7, x + w, 0, kGlyphHeight});
                // At most 52, so the bar ends by row 59 and stays within the glyph height.
                const auto bar = static_cast<int32_t>(rng.below(kGlyphHeight - 7));
                strokes_.push_back({x, x + w, bar, bar + 7});
                x += w + 8;
            }
            x += static_cast<int32_t>(30 + rng.below(30));
        }
    }

    // Blackens the columns from `from` up to but not including `to`, clipped to the image so that
    // no stroke writes outside the row buffer. Column 10 is bit 0x20 of byte 1. The bits are ORed
    // in, so overlapping strokes do no harm to each other.
    void paint(uint8_t* out, int32_t from, int32_t to) const {
        to = std::min(to, width());
        for (int32_t x = std::max(from, 0); x < to; ++x) {
            out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80u >> (x % 8)));
        }
    }

    uint64_t seed_;
    Rng dust_;
    int32_t currentLine_ = -1;
    std::vector<Stroke> strokes_;
};

// Owns one output file. Buffered data may fail to reach the disk as late as fclose, so the writer
// has to call close() to learn of it; put() must not be called after that.
class Output {
public:
    explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
        if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
    }
    // Finds an open file only when close() was not reached, as when an exception unwinds. The
    // result is dropped because a destructor has no good way to report it.
    ~Output() {
        if (file_ != nullptr) std::fclose(file_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void put(const char* text, size_t n) {
        if (std::fwrite(text, 1, n, file_) != n) throw std::runtime_error("cannot write " + path_);
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void close() {
        const int rc = std::fclose(file_);
        // Cleared before the check: fclose ends the stream even when it fails, and the destructor
        // must not close it again after the throw.
        file_ = nullptr;
        if (rc != 0) throw std::runtime_error("cannot write " + path_);
    }

private:
    std::FILE* file_;
    std::string path_;
};

// XBM text in the common layouts: 12 char values a line, or 8 short values a line in the older
// "static short" form that every peer reads.
class XbmText {
public:
    // Writes the header and the opening brace at once, so the size has to be known before the
    // first row.
    XbmText(const std::string& path, const std::string& name, int32_t width, int32_t height,
            bool shorts)
        : out_(path), shorts_(shorts) {
        out_.put("#define " + name + "_width " + std::to_string(width) + "\n#define " + name +
                 "_height " + std::to_string(height) + "\nstatic " +
                 (shorts ? "short " : "unsigned char ") + name + "_bits[] = {\n");
    }

    // XBM keeps the leftmost pixel in the lowest bit, hence the reversal. The bytes 0x13 0x01
    // become 0xc8, 0x80 as chars and 0x80c8 as one short, the first byte being the low half. Each
    // row starts a new value.
    void row(const uint8_t* bytes, size_t count) {
        const size_t step = shorts_ ? 2 : 1;
        for (size_t i = 0; i < count; i += step) {
            unsigned value = reversed(bytes[i]);
            // With an odd byte count the last short has no second byte; its high half stays 0 and
            // nothing past the row is read.
            if (shorts_ && i + 1 < count)
                value |= static_cast<unsigned>(reversed(bytes[i + 1])) << 8;
            element(value);
        }
    }

    // Ends the array and writes the unfinished last line, which is still only in line_. Without
    // this call that line and the closing brace would be missing from the file.
    void close() {
        if (any_)
            line_ += "};\n";
        else
            line_ += "   };\n";
        out_.put(line_);
        out_.close();
    }

private:
    // Puts the comma before a value rather than after it, so the last value has none and nobody
    // needs to know in advance which is the last. Text gathers in line_ and goes out one full line
    // at a time.
    void element(unsigned value) {
        static constexpr char hex[] = "0123456789abcdef";
        if (any_) {
            line_ += ',';
            // The first value of the array does not count here, so with shorts the ninth brings
            // inLine_ to 8 and starts a new line, leaving 8 on the one before.
            if (++inLine_ == (shorts_ ? 8 : 12)) {
                line_ += '\n';
                out_.put(line_);
                line_.clear();
                inLine_ = 0;
            } else {
                line_ += ' ';
            }
        }
        if (inLine_ == 0) line_ += "   ";
        any_ = true;
        line_ += "0x";
        if (shorts_) {
            line_ += hex[(value >> 12) & 15];
            line_ += hex[(value >> 8) & 15];
        }
        line_ += hex[(value >> 4) & 15];
        line_ += hex[value & 15];
    }

    Output out_;
    bool shorts_;
    bool any_ = false;
    int inLine_ = 0;
    std::string line_;
};

// Feeds all the files from a single run over the pattern, since a pattern hands out its rows only
// once and in order. The folder must exist already, because fopen does not make it.
void writeImage(Pattern& pattern, const std::string& dir, const std::string& stem, bool withPbm) {
    const std::string name = stem;
    XbmText chars(dir + "/" + stem + "_8.xbm", name, pattern.width(), pattern.height(), false);
    XbmText shorts(dir + "/" + stem + "_16.xbm", name, pattern.width(), pattern.height(), true);
    std::unique_ptr<Output> pbm;
    if (withPbm) {
        pbm = std::make_unique<Output>(dir + "/" + stem + ".pbm");
        pbm->put("P4\n" + std::to_string(pattern.width()) + " " + std::to_string(pattern.height()) +
                 "\n");
    }
    std::vector<uint8_t> row(pattern.rowBytes() + 1);
    for (int32_t y = 0; y < pattern.height(); ++y) {
        pattern.row(y, row.data());
        chars.row(row.data(), pattern.rowBytes());
        shorts.row(row.data(), pattern.rowBytes());
        if (pbm) pbm->put(reinterpret_cast<const char*>(row.data()), pattern.rowBytes());
    }
    // Closed by hand rather than left to the destructors, which would neither write the end of the
    // XBM text nor report a failed write.
    chars.close();
    shorts.close();
    if (pbm) pbm->close();
}

// Sets width and height only on success. Both must be from 1 to 2^30, which fits int32_t.
bool parseSize(const std::string& text, int32_t& width, int32_t& height) {
    unsigned long w = 0;
    unsigned long h = 0;
    char tail = 0;
    // The %c catches trailing text: "640x480" converts 2 fields and passes, "640x480z" converts 3
    // and "640" only 1, and both are refused.
    if (std::sscanf(text.c_str(), "%lux%lu%c", &w, &h, &tail) != 2) return false;
    if (w == 0 || h == 0 || w > 1u << 30 || h > 1u << 30) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

int generate(const std::string& kind, const std::string& dir) {
    int32_t width = 0;
    int32_t height = 0;
    // rfind with position 0 tests for the prefix without searching further. A size that does not
    // parse falls through to the unknown kind message.
    if (kind.rfind("random_", 0) == 0 && parseSize(kind.substr(7), width, height)) {
        // The seed takes in the size, so images of different shapes do not simply share one stream
        // of bytes.
        RandomPattern pattern(
            width, height,
            0x5EED0000u + static_cast<uint64_t>(width) * 31u + static_cast<uint64_t>(height));
        writeImage(pattern, dir, kind, true);
    } else if (kind.rfind("scan_", 0) == 0 && parseSize(kind.substr(5), width, height)) {
        ScanPattern pattern(width, height, 0x5CA11ED);
        writeImage(pattern, dir, kind, true);
    } else if (kind == "strip") {
        // One pixel by 64 million rows: each row is one byte in the PBM and one value in either
        // XBM, so the cost per row outweighs the cost per pixel.
        RandomPattern pattern(1, 64000000, 0x57121);
        writeImage(pattern, dir, kind, true);
    } else if (kind == "icons") {
        static constexpr int32_t sizes[] = {8, 16, 24, 32, 48, 64};
        // One generator supplies width, height and seed for each icon in turn. Adding or
        // reordering a draw would change all the icons after it.
        Rng rng{0x1C0};
        for (int i = 0; i < 10000; ++i) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "icon%05d", i);
            const int32_t w = sizes[rng.below(6)];
            const int32_t h = sizes[rng.below(6)];
            RandomPattern pattern(w, h, rng.next());
            // Three files per icon, 30,000 in all, placed directly in dir.
            writeImage(pattern, dir, stem, true);
        }
    } else {
        std::fprintf(stderr, "xbm_bench: unknown image kind %s\n", kind.c_str());
        return 2;
    }
    return 0;
}

// Rows lie one after another in pixels, rowBytes() each, with the first pixel in bit 7 and 1 for
// black, as in Pattern.
struct Pbm {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    [[nodiscard]] size_t rowBytes() const { return (static_cast<size_t>(width) + 7) / 8; }
};

// P4 files with comments in the header, as every peer writes them.
Pbm readPbm(const std::string& path) {
    // Closes the file on each way out, the throws below included; the deleter is not called for a
    // null pointer.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::FILE* f = file.get();
    auto next = [&]() -> int { return std::fgetc(f); };
    // Skips blanks and comments, reads the digits and also takes the one character after them.
    // After the height that is the single blank before the raster, so the next read starts at the
    // first pixel byte.
    auto number = [&]() -> long {
        int c = next();
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != EOF) c = next();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                c = next();
            } else {
                break;
            }
        }
        long value = 0;
        if (c < '0' || c > '9') throw std::runtime_error(path + ": not a PBM file");
        while (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            // Tested after each digit, so a long run of digits stops early and the result fits
            // int32_t.
            if (value > (1L << 30)) throw std::runtime_error(path + ": size too large");
            c = next();
        }
        return value;
    };
    if (next() != 'P' || next() != '4') throw std::runtime_error(path + ": not a raw PBM file");
    Pbm image;
    image.width = static_cast<int32_t>(number());
    image.height = static_cast<int32_t>(number());
    image.pixels.resize(image.rowBytes() * static_cast<size_t>(image.height));
    // Too few bytes is an error; bytes after the raster are not looked at.
    if (std::fread(image.pixels.data(), 1, image.pixels.size(), f) != image.pixels.size()) {
        throw std::runtime_error(path + ": raster too short");
    }
    return image;
}

// Sorts its own copy. For 3, 1, 2 it gives 2, and for 4, 1, 2, 3 the mean of the middle two, 2.5.
// The list must not be empty, which holds because there is at least one pass.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The steady clock does not jump when the system time is set, so a difference cannot be negative.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// load uses only passes and files; fresh and outDir matter to save alone.
struct Options {
    int passes = 1;
    bool fresh = false;
    std::string outDir;
    std::vector<std::string> files;
};

Options parseOptions(int argc, char** argv, int first) {
    Options options;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-n" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and the max turns that, like 0 or a
            // negative count, into one pass.
            options.passes = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "-f") {
            options.fresh = true;
        } else if (arg == "-o" && i + 1 < argc) {
            options.outDir = argv[++i];
        } else if (arg == "-l" && i + 1 < argc) {
            // A file that lists the inputs, one a line: the icons are too many for a command line.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> list(std::fopen(argv[++i], "r"),
                                                                 std::fclose);
            if (!list) throw std::runtime_error(std::string("cannot open ") + argv[i]);
            char line[4096];
            while (std::fgets(line, sizeof line, list.get()) != nullptr) {
                std::string name(line);
                // Strips the carriage return as well, so lists with Windows line ends work; blank
                // lines are skipped.
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                    name.pop_back();
                if (!name.empty()) options.files.push_back(name);
            }
        } else {
            options.files.push_back(arg);
        }
    }
    return options;
}

// Opens the module before the clock starts, so loading it is not timed. The first file that fails
// ends the run with status 1 and no timing.
int load(const Options& options) {
    const auto module = xbmhost::Module::openDefault();
    uint64_t checksum = 0;
    // Reads every byte, eight at a time, so that the sink costs little beside the decoder.
    const xbmhost::RowSink sink = [&checksum](const uint8_t* row, int32_t, uint32_t rowBytes) {
        uint64_t sum = checksum;
        uint32_t i = 0;
        // A row of 13 bytes takes one word here and leaves bytes 8 to 12 to the loop below.
        for (; i + 8 <= rowBytes; i += 8) {
            uint64_t word;
            // memcpy, because the row need not be aligned for a 64-bit read.
            std::memcpy(&word, row + i, sizeof word);
            // The rotation makes the sum depend on the order of the words, so swapped rows show up
            // as well as changed ones.
            sum = (sum << 5 | sum >> 59) ^ word;
        }
        for (; i < rowBytes; ++i) sum = (sum << 5 | sum >> 59) ^ row[i];
        checksum = sum;
        return int32_t{FLT_SUCCESS};
    };
    std::vector<double> times;
    for (int pass = 0; pass < options.passes; ++pass) {
        // Starts afresh in each pass, so the printed checksum covers one pass and does not change
        // with -n.
        checksum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& file : options.files) {
            const auto status = module.stream(file, sink);
            if (!status.ok()) {
                std::fprintf(stderr, "xbm_bench: %s: %s\n", file.c_str(), status.message.c_str());
                return 1;
            }
        }
        times.push_back(seconds(start));
    }
    std::printf("median_s %.6f checksum %016" PRIx64 "\n", median(times), checksum);
    return 0;
}

// Hands the rows of a loaded PBM to the module unchanged, as both use the same bit order. It keeps
// only a reference, so the image must outlive it, and index must lie within the height.
class PbmSource : public xbmhost::RowSource {
public:
    explicit PbmSource(const Pbm& image) : image_(image) {}
    int32_t width() const override { return image_.width; }
    int32_t height() const override { return image_.height; }
    bool fill(int32_t index, uint8_t* row) override {
        const size_t n = image_.rowBytes();
        std::memcpy(row, image_.pixels.data() + static_cast<size_t>(index) * n, n);
        return true;
    }

private:
    const Pbm& image_;
};

// Drops the folder and the last extension: "in/a.b.pbm" gives "a.b". Inputs from different folders
// with the same stem end up at the same target.
std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Reads the images and builds the target names before any timing, so a pass measures only the
// module's saves.
int save(const Options& options) {
    if (options.outDir.empty()) throw std::runtime_error("save needs -o DIR");
    const auto module = xbmhost::Module::openDefault();
    std::vector<Pbm> images;
    images.reserve(options.files.size());
    for (const auto& file : options.files) images.push_back(readPbm(file));
    std::vector<std::string> targets;
    for (const auto& file : options.files)
        targets.push_back(options.outDir + "/" + stemOf(file) + ".xbm");
    std::vector<double> times;
    for (int pass = 0; pass < options.passes; ++pass) {
        if (options.fresh) {
            // Done before the clock starts. The result is ignored because on the first pass the
            // file may not exist.
            for (const auto& target : targets) std::remove(target.c_str());
        }
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < images.size(); ++i) {
            PbmSource source(images[i]);
            const auto status = module.save(targets[i], source);
            if (!status.ok()) {
                std::fprintf(stderr, "xbm_bench: %s: %s\n", targets[i].c_str(),
                             status.message.c_str());
                return 1;
            }
        }
        times.push_back(seconds(start));
    }
    std::printf("median_s %.6f\n", median(times));
    return 0;
}

// Compares the pixels only: the bits past a row's last pixel are whatever the writer left.
// inverse: the file is expected to hold every pixel the other way round.
int verify(const std::string& xbm, const std::string& pbmPath, bool inverse) {
    const Pbm reference = readPbm(pbmPath);
    const auto module = xbmhost::Module::openDefault();
    const size_t n = reference.rowBytes();
    const int spare = static_cast<int>(n * 8 - static_cast<size_t>(reference.width));
    // 0xFF when the width is a multiple of 8; for width 13 there are 3 spare bits and the mask is
    // 0xF8.
    const auto lastMask = static_cast<uint8_t>(0xFF << spare);
    const uint8_t flip = inverse ? 0xFF : 0x00;
    size_t wrongRows = 0;
    int32_t rows = 0;
    const xbmhost::RowSink sink = [&](const uint8_t* row, int32_t index, uint32_t rowBytes) {
        ++rows;
        // A row of another length or outside the image has nothing to be compared with, and
        // reading the reference for it would run out of bounds. It counts as wrong and the stream
        // goes on.
        if (rowBytes != n || index < 0 || index >= reference.height) {
            ++wrongRows;
            return int32_t{FLT_SUCCESS};
        }
        const uint8_t* want = reference.pixels.data() + static_cast<size_t>(index) * n;
        for (size_t i = 0; i < n; ++i) {
            const auto mask = i + 1 == n ? lastMask : uint8_t{0xFF};
            // A bit that is left set is a pixel that differs. With inverse, 0xF0 against a
            // reference of 0x0F gives 0 and so matches.
            if (((row[i] ^ flip ^ want[i]) & mask) != 0) {
                ++wrongRows;
                break;
            }
        }
        return int32_t{FLT_SUCCESS};
    };
    const auto status = module.stream(xbm, sink);
    if (!status.ok()) {
        std::printf("%s: %s\n", xbm.c_str(), status.message.c_str());
        return 1;
    }
    // The row count catches a stream that ended early although each row it delivered was right.
    if (wrongRows != 0 || rows != reference.height) {
        std::printf("%s: %zu of %d rows differ from %s\n", xbm.c_str(), wrongRows, rows,
                    pbmPath.c_str());
        return 1;
    }
    return 0;
}

// Silent when the images match. Sizes are compared first, so that one row length serves both files
// and no read leaves the second raster.
int same(const std::string& a, const std::string& b) {
    const Pbm first = readPbm(a);
    const Pbm second = readPbm(b);
    if (first.width != second.width || first.height != second.height) {
        std::printf("%s is %d x %d, %s is %d x %d\n", a.c_str(), first.width, first.height,
                    b.c_str(), second.width, second.height);
        return 1;
    }
    // Bits past the last pixel of a row are padding; not every writer clears them.
    const size_t n = first.rowBytes();
    const int spare = static_cast<int>(n * 8 - static_cast<size_t>(first.width));
    const auto lastMask = static_cast<uint8_t>(0xFF << spare);
    for (int32_t y = 0; y < first.height; ++y) {
        const uint8_t* p = first.pixels.data() + static_cast<size_t>(y) * n;
        const uint8_t* q = second.pixels.data() + static_cast<size_t>(y) * n;
        // With width 0 there is no last byte, and n - 1 would wrap round.
        if (n == 0) break;
        if (std::memcmp(p, q, n - 1) != 0 || ((p[n - 1] ^ q[n - 1]) & lastMask) != 0) {
            std::printf("%s and %s differ in row %d\n", a.c_str(), b.c_str(), y);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// The status is 0 for success, 1 for a failure or a difference and 2 for a wrong command line.
// Helpers throw instead of exiting, and their messages are printed here.
int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "gen" && argc == 4) return generate(argv[2], argv[3]);
        if (command == "load") return load(parseOptions(argc, argv, 2));
        if (command == "save") return save(parseOptions(argc, argv, 2));
        if (command == "verify" && argc == 4) return verify(argv[2], argv[3], false);
        if (command == "verify" && argc == 5 && std::string(argv[2]) == "-i") {
            return verify(argv[3], argv[4], true);
        }
        if (command == "same" && argc == 4) return same(argv[2], argv[3]);
        std::fprintf(
            stderr,
            "usage: xbm_bench gen KIND DIR | load [-n N] [-l LIST] FILE... |\n"
            "       save [-n N] [-f] -o DIR PBM... | verify [-i] XBM PBM | same PBM PBM\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xbm_bench: %s\n", e.what());
        return 1;
    }
}
