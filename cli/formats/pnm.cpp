/*
 * Reads PNM and PAM images into rows of samples or bits, and writes one-bit rows out as PNM text
 * or binary. Each reader parses and checks the whole header in its constructor, which fixes the
 * size and maxval and leaves the stream at the samples; after that the row calls take the next row
 * and count it in row_ once it is complete. Bad data ends in a ConvertError that names the row.
 * The writer puts its header on construction, then takes rows through write() or through
 * rowsRoom() followed by made(), and finish() has to come last to flush the block.
 */
#include "formats/pnm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "formats/stream.h"
#include "xbmbase/checked.h"

namespace xbmcli {
namespace {

// A fixed set of bytes, whatever the locale. EOF is not among them, so callers that loop over
// white space stop at the end of the file.
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes two bytes from the stream whether or not they match. 0 stands for no PNM magic, which the
// constructor refuses; "P7" gives 0 too, as PAM has its own reader.
int magicKind(std::FILE* in) {
    const int p = std::getc(in);
    const int digit = std::getc(in);
    return p == 'P' && digit >= '1' && digit <= '6' ? digit - '0' : 0;
}

}  // namespace

PnmReader::PnmReader(std::FILE* in) : PnmReader(in, magicKind(in)) {}

// Expects the stream just past the magic number. The order of the reads is the order of the
// header: width, height, then a maxval for the kinds that have one.
PnmReader::PnmReader(std::FILE* in, int kind) : in_(in), kind_(kind) {
    if (kind_ < 1 || kind_ > 6) throw ConvertError("not a PNM file");
    const uint32_t w = number("width");
    const uint32_t h = number("height");
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        h > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        throw ConvertError("the PNM header gives a size of " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels");
    }
    width_ = static_cast<int32_t>(w);
    height_ = static_cast<int32_t>(h);
    // PBM headers hold no maxval, so maxval_ keeps its default of 1 for P1 and P4.
    if (kind_ != 1 && kind_ != 4) {
        maxval_ = number("maxval");
        if (maxval_ == 0 || maxval_ > 65535) {
            throw ConvertError("the PNM header gives a maxval of " + std::to_string(maxval_) +
                               " (1 to 65535 are valid)");
        }
    }
    // Plain kinds skip this block: raw_ stays empty and rows_ unset, and their samples are parsed
    // straight from in_.
    if (kind_ >= 4) {
        // Exactly one white-space byte separates the header from binary samples.
        if (!isSpace(std::getc(in_))) {
            throw ConvertError("the PNM header does not end in white space");
        }
        const uint64_t channels = kind_ == 6 ? 3 : 1;
        const uint64_t sampleBytes = maxval_ > 255 ? 2 : 1;
        // The bytes of one row in the file. A P6 image 10 pixels wide with maxval 1000 takes 10 *
        // 3 * 2 = 60; a P4 row is packed bits instead. The 64-bit factors keep the product from
        // wrapping at 32 bits.
        const uint64_t bytes = kind_ == 4 ? rowBytes(width_) : w * channels * sampleBytes;
        raw_.resize(rowBufferSize(bytes, 1, width_));
        // A total past 64 bits becomes the largest count, where a wrapped product would give a
        // small, wrong one.
        rows_.emplace(in_, xbmbase::checkedMul(bytes, h).value_or(UINT64_MAX));
    }
    // From here on an end of file inside number() means missing samples and is reported with the
    // row; before this it means a bad header.
    inData_ = true;
}

// Returns the first byte that is neither white space nor part of a comment, already taken from the
// stream, or EOF. A comment stops at its line break, which the next turn of the loop skips as
// white space.
int PnmReader::skipSpace() {
    int c = std::getc(in_);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::getc(in_);
        } else if (isSpace(c)) {
            c = std::getc(in_);
        } else {
            return c;
        }
    }
}

// Serves both the header and the samples of P2 and P3. `what` is used in the error text alone.
uint32_t PnmReader::number(const char* what) {
    int c = skipSpace();
    if (c < '0' || c > '9') {
        if (c == EOF && inData_) cutShort();
        throw ConvertError(std::string("the PNM file has no valid ") + what);
    }
    uint64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so value stays at or below 2147483647 before the next
        // multiplication and cannot overflow 64 bits however many digits follow.
        if (value > std::numeric_limits<int32_t>::max()) {
            throw ConvertError(std::string("the PNM file's ") + what + " is too large");
        }
        c = std::getc(in_);
    }
    // A number may end at white space, at a comment or at the end of the file; "12x" is refused
    // here.
    if (c != EOF && c != '#' && !isSpace(c)) {
        throw ConvertError(std::string("the PNM file has no valid ") + what);
    }
    // The byte after the header's last number is the one separator before binary samples.
    if (c != EOF) std::ungetc(c, in_);
    return static_cast<uint32_t>(value);
}

// row_ counts finished rows, so the row being read is row_ + 1 to a user who counts from 1.
void PnmReader::cutShort() const {
    throw ConvertError("the PNM data ends early, in row " + std::to_string(row_ + 1) + " of " +
                       std::to_string(height_));
}

// The x-th sample of the current row of a P2, P3, P5 or P6 file.
uint32_t PnmReader::sample(size_t x) {
    uint32_t value = 0;
    // Plain samples come in file order and x is ignored, so callers have to ask for x = 0, 1, 2
    // and so on, once each. For binary kinds x is an index into the row that startRow() put in
    // raw_.
    if (kind_ <= 3) {
        value = number("sample");
    } else if (maxval_ > 255) {
        // Two-byte samples have the high byte first: 0x01 0x2C is 1 * 256 + 44 = 300.
        value = (static_cast<uint32_t>(raw_[2 * x]) << 8) | raw_[2 * x + 1];
    } else {
        value = raw_[x];
    }
    // The scaling in read() relies on this bound: a larger sample would give a result above 255,
    // which the cast to a byte would cut.
    if (value > maxval_) {
        throw ConvertError("row " + std::to_string(row_ + 1) + " holds a sample of " +
                           std::to_string(value) + ", above the maxval " + std::to_string(maxval_));
    }
    return value;
}

// Checks that a row is left and reads it whole into `raw` when the samples are binary.
void PnmReader::startRow(uint8_t* raw) {
    if (row_ >= height_) throw ConvertError("the PNM image has no more rows");
    if (kind_ >= 4 && !rows_->read(raw, raw_.size())) {
        // A short read is either a failed stream or a file that is too small; only the first has a
        // system error to report.
        if (std::ferror(in_)) {
            throw ConvertError(std::string("the PNM file cannot be read: ") +
                               std::strerror(rows_->error()));
        }
        cutShort();
    }
}

// The next pixel of a P1 file: true for black.
bool PnmReader::plainBit() {
    // P1 pixels need no white space between them, so one byte is taken for each: "0110" is four
    // pixels, where number() would read it as one value.
    const int c = skipSpace();
    if (c == EOF) cutShort();
    if (c != '0' && c != '1') {
        throw ConvertError("row " + std::to_string(row_ + 1) +
                           " of the PBM file holds a byte other than 0 and 1");
    }
    return c == '1';
}

// `samples` needs room for width * channels bytes.
void PnmReader::read(uint8_t* samples) {
    startRow(raw_.data());
    const auto w = static_cast<uint32_t>(width_);
    if (kind_ == 1 || kind_ == 4) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool black = kind_ == 1 ? plainBit() : isBlack(raw_.data(), x);
            samples[x] = black ? 0 : 255;
        }
    } else {
        const uint64_t count = uint64_t{w} * channels();
        for (size_t i = 0; i < count; ++i) {
            // Scales to 0..255, and adding half the maxval rounds to the nearest value. With
            // maxval 1000 a sample of 500 gives (127500 + 500) / 1000 = 128. The largest case,
            // 65535 * 255 + 32767, still fits in 32 bits, and with maxval 255 samples come out
            // unchanged.
            samples[i] = static_cast<uint8_t>((sample(i) * 255u + maxval_ / 2u) / maxval_);
        }
    }
    ++row_;
}

void PnmReader::readExact(uint8_t* samples) {
    // PBM has no exact samples (exactMaxval() is 0), so it gets the 0 or 255 of read(). That call
    // also counts the row, hence the return before row_ is advanced below.
    if (kind_ == 1 || kind_ == 4) {
        read(samples);
        return;
    }
    startRow(raw_.data());
    const uint64_t count = uint64_t{static_cast<uint32_t>(width_)} * channels();
    if (maxval_ > 255) {
        for (size_t i = 0; i < count; ++i) {
            const auto value = static_cast<uint16_t>(sample(i));
            // Stored in the machine's own byte order, two bytes a sample, so the caller's buffer
            // needs twice the count. The copy avoids any demand on the alignment of a byte
            // pointer.
            std::memcpy(samples + 2 * i, &value, sizeof value);
        }
    } else {
        for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(sample(i));
    }
    ++row_;
}

// PBM pixels are already black or white, so the threshold has nothing to decide. The result points
// at a member and lives as long as this reader; null sends the caller to the sample rows.
BitRows* PnmReader::oneBit(Threshold threshold) {
    static_cast<void>(threshold);
    return kind_ == 1 || kind_ == 4 ? &bits_ : nullptr;
}

// For P4 the row goes directly into the caller's buffer, which must therefore hold raw_.size()
// bytes. P1 is packed here, one parsed pixel at a time.
void PnmReader::readBits(uint8_t* row) {
    if (kind_ == 4) {
        startRow(row);  // a row as it is in the file
        clearPadding(row, width_);
        ++row_;
        return;
    }
    startRow(raw_.data());
    // The loop below sets black pixels alone, so white ones and the padding have to be zero
    // beforehand.
    std::memset(row, 0, rowBytes(width_));
    const auto w = static_cast<uint32_t>(width_);
    for (uint32_t x = 0; x < w; ++x) {
        if (plainBit()) setBlack(row, x);
    }
    ++row_;
}

// Lends whole P4 rows from the input's block without a copy, and counts them as read. Null with a
// count of 0 means that no rows were lent, as for other kinds or after the last row.
const uint8_t* PnmReader::held(size_t& count) {
    count = 0;
    if (kind_ != 4 || row_ >= height_) return nullptr;
    const size_t bytes = raw_.size();
    size_t taken = 0;
    uint8_t* rows = rows_->take(bytes, static_cast<size_t>(height_ - row_), taken);
    if (rows == nullptr) return nullptr;
    const auto used = static_cast<uint32_t>(width_) % 8u;
    if (used != 0) {
        // Keeps the pixels in the high bits of each row's last byte and clears the padding. At
        // width 10 the last byte uses 2 bits, so the mask is 0xC0. The rows are changed in place,
        // inside the block.
        const auto mask = static_cast<uint8_t>(0xFFu << (8u - used));
        uint8_t* last = rows + bytes - 1;
        if (bytes == 1) {
            for (size_t i = 0; i < taken; ++i) last[i] &= mask;  // the same, in vector steps
        } else {
            for (size_t i = 0; i < taken; ++i) last[i * bytes] &= mask;
        }
    }
    // Keeps later calls of readBits() or held() in step with the rows already lent.
    row_ += static_cast<int32_t>(taken);
    count = taken;
    return rows;
}

Description PnmReader::description() const {
    // Plain and binary kinds share a type: P2 gives 1 % 3 and P5 gives 4 % 3, both 1, a greymap.
    const int type = (kind_ - 1) % 3;  // bitmap, greymap, pixmap
    const uint32_t sampleBits = type == 0 ? 1 : maxval_ > 255 ? 16 : 8;
    static constexpr const char* kFormats[3] = {"PBM", "PGM", "PPM"};
    static constexpr const char* kTypes[3] = {"bilevel", "grey", "rgb"};
    return {kFormats[type], static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
            kTypes[type], type == 2 ? 3 * sampleBits : sampleBits};
}

namespace {

const char* magicOf(PnmWriter::Kind kind, bool plain) {
    using Kind = PnmWriter::Kind;
    return kind == Kind::bitmap    ? (plain ? "P1" : "P4")
           : kind == Kind::greymap ? (plain ? "P2" : "P5")
                                   : (plain ? "P3" : "P6");
}

// A plain greymap of 100 x 50 gets "P2", "100 50" and "255" on three lines. Bitmaps stop after the
// size, since PBM has no maxval.
std::string headerOf(PnmWriter::Kind kind, bool plain, int32_t width, int32_t height) {
    std::string header = std::string(magicOf(kind, plain)) + "\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n";
    if (kind != PnmWriter::Kind::bitmap) header += "255\n";
    return header;
}

// Room for a row's text with its line breaks.
uint64_t rowTextBytes(PnmWriter::Kind kind, bool plain, int32_t width) {
    using Kind = PnmWriter::Kind;
    // Upper bounds on the text of a pixel with its separator: "255 255 255" and one break are 12
    // characters, within the 13. The 0 marks raw bitmaps, whose pixels take less than a byte and
    // are counted by rowBytes() below.
    const uint64_t perPixel = kind == Kind::pixmap    ? (plain ? 13 : 3)
                              : kind == Kind::greymap ? (plain ? 5 : 1)
                                                      : (plain ? 2 : 0);
    return perPixel == 0 ? rowBytes(width) : static_cast<uint64_t>(width) * perPixel + 1;
}

// About what the whole file takes; the block never holds more than kStreamBlock.
uint64_t fileBytes(PnmWriter::Kind kind, bool plain, int32_t width, int32_t height) {
    // A negative height counts as no rows here, as its conversion to unsigned would give a huge
    // number.
    const uint64_t rows = xbmbase::checkedMul(rowTextBytes(kind, plain, width),
                                              static_cast<uint64_t>(std::max(height, 0)))
                              .value_or(UINT64_MAX);
    // The 64 bytes leave room for the header, which is under 40 even with the longest sizes.
    return xbmbase::checkedAdd(rows, 64).value_or(UINT64_MAX);
}

}  // namespace

PnmWriter::PnmWriter(std::FILE* out, Kind kind, bool plain, int32_t width, int32_t height)
    : out_(out, fileBytes(kind, plain, width, height)),
      kind_(kind),
      plain_(plain),
      width_(width),
      height_(height) {
    const std::string header = headerOf(kind, plain, width, height);
    put(header.data(), header.size());
    buffer_.reserve(rowBufferSize(rowTextBytes(kind, plain, width), 1, width));
}

void PnmWriter::put(const char* text, size_t length) {
    if (!out_.put(text, length)) failWrite();
}

// Gives a place in the output block where the caller can build rows itself, and sets `rows` to how
// many fit. Null with 0 rows means that rows must go through write(). Nothing counts as written
// until made() is told.
uint8_t* PnmWriter::rowsRoom(size_t& rows) {
    rows = 0;
    const uint32_t bytes = rowBytes(width_);
    if (kind_ != Kind::bitmap || plain_ || bytes == 0 || bytes > out_.capacity()) return nullptr;
    if (row_ >= height_) throw ConvertError("more rows than the image holds");
    uint8_t* at = out_.space(bytes);
    if (at == nullptr) failWrite();
    // Limited by the block and by the rows still due: 1000 free bytes at 300 a row give 3 rows, or
    // fewer near the image's end.
    rows = std::min<size_t>(out_.spaceLeft() / bytes, static_cast<size_t>(height_ - row_));
    return at;
}

// `rows` must be filled already and be no more than the last rowsRoom() gave; it is not checked
// here.
void PnmWriter::made(size_t rows) {
    out_.fill(rows * rowBytes(width_));
    row_ += static_cast<int32_t>(rows);
}

void PnmWriter::write(const uint8_t* row) {
    size_t room = 0;
    if (uint8_t* at = rowsRoom(room)) {
        std::memcpy(at, row, rowBytes(width_));
        // The caller's row may hold anything in its padding bits, so they are cleared in the copy
        // and the row itself stays untouched.
        clearPadding(at, width_);
        made(1);
        return;
    }
    // rowsRoom() makes this check for rows that go into the block, but returns null before it for
    // the others.
    if (row_ >= height_) throw ConvertError("more rows than the image holds");
    ++row_;
    // Reached by raw bitmap rows too large for the block; buffer_ holds the copy whose padding is
    // cleared.
    if (kind_ == Kind::bitmap && !plain_) {
        const uint32_t bytes = rowBytes(width_);
        buffer_.assign(row, row + bytes);
        clearPadding(buffer_.data(), width_);
        put(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
        return;
    }
    const auto w = static_cast<uint32_t>(width_);
    buffer_.clear();
    if (!plain_) {
        const size_t channels = kind_ == Kind::pixmap ? 3 : 1;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t value = isBlack(row, x) ? 0 : 255;
            buffer_.insert(buffer_.end(), channels, value);
        }
        put(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
        return;
    }
    // Plain text keeps its lines within 70 characters.
    size_t lineStart = 0;
    // Adds one pixel's text, breaking the line first if it would pass 70 characters. Seventeen
    // "255" with their spaces take 67, and another would make 71, so it starts a new line. An RGB
    // pixel is one token and is not split across lines.
    const auto append = [&](const char* token, bool spaced) {
        const size_t n = std::strlen(token);
        const size_t length = buffer_.size() - lineStart;
        const size_t separator = spaced && length != 0 ? 1 : 0;
        if (length + separator + n > 70) {
            buffer_.push_back('\n');
            lineStart = buffer_.size();
        } else if (separator != 0) {
            buffer_.push_back(' ');
        }
        buffer_.insert(buffer_.end(), token, token + n);
    };
    for (uint32_t x = 0; x < w; ++x) {
        const bool black = isBlack(row, x);
        if (kind_ == Kind::bitmap)
            append(black ? "1" : "0", false);
        else if (kind_ == Kind::greymap)
            append(black ? "0" : "255", true);
        else
            append(black ? "0 0 0" : "255 255 255", true);
    }
    // Ends the row's last line, so that the next row, built in an emptied buffer, starts its count
    // of characters at 0.
    buffer_.push_back('\n');
    put(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
}

// Rows may still wait in the block, so it is flushed before finishStream() gets the stream with
// the rows written and the rows expected.
void PnmWriter::finish() {
    if (!out_.flush()) failWrite();
    finishStream(out_.stream(), row_, height_);
}

}  // namespace xbmcli

namespace xbmcli {
namespace {

// What a tuple type demands of the rest of the header: its exact depth and, where bilevel, a
// maxval of 1.
struct TupleType {
    const char* name;
    uint32_t depth;
    bool bilevel;
};

constexpr TupleType kTupleTypes[] = {
    {"BLACKANDWHITE", 1, true},       {"GRAYSCALE", 1, false},       {"RGB", 3, false},
    {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, false}, {"RGB_ALPHA", 4, false},
};

// The header's lines are short; a longer one is no PAM header.
constexpr size_t kMaxHeaderLine = 1024;

// Reads one line without its line feed. False means the end of the file with nothing read; a blank
// line gives true and an empty string, and a last line without a line feed still counts.
bool headerLine(std::FILE* in, std::string& line) {
    line.clear();
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) return !line.empty();
        if (c == '\n') return true;
        if (line.size() == kMaxHeaderLine) throw ConvertError("the PAM header has a line too long");
        line += static_cast<char>(c);
    }
}

// The whole value has to be digits, so "", "+5" and "12 34" are refused. The limit is tested at
// each digit, which also keeps n from overflowing.
uint32_t headerNumber(const std::string& value, const char* what) {
    uint64_t n = 0;
    size_t i = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        n = n * 10 + static_cast<uint64_t>(value[i] - '0');
        if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            throw ConvertError(std::string("the PAM header's ") + what + " is too large");
        }
        ++i;
    }
    if (i == 0 || i != value.size()) {
        throw ConvertError(std::string("the PAM header has no valid ") + what);
    }
    return static_cast<uint32_t>(n);
}

}  // namespace

// Header lines may come in any order up to ENDHDR, and a repeated number replaces the earlier one.
// A missing field stays 0, which the checks after the loop refuse.
PamReader::PamReader(std::FILE* in) : in_(in) {
    std::string line;
    if (!headerLine(in_, line) || line != "P7") throw ConvertError("not a PAM file");
    bool ended = false;
    bool typed = false;
    while (headerLine(in_, line)) {
        // Keyword and value, in any white space.
        size_t start = line.find_first_not_of(" \t\r\v\f");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_first_of(" \t\r\v\f", start);
        const std::string keyword = line.substr(start, end - start);
        std::string value;
        if (end != std::string::npos) {
            const size_t from = line.find_first_not_of(" \t\r\v\f", end);
            const size_t to = line.find_last_not_of(" \t\r\v\f");
            if (from != std::string::npos) value = line.substr(from, to + 1 - from);
        }
        // This line was read with its line feed, so the stream now stands at the first sample byte
        // and the loop must not read on.
        if (keyword == "ENDHDR") {
            ended = true;
            break;
        }
        if (keyword == "WIDTH") {
            width_ = headerNumber(value, "width");
        } else if (keyword == "HEIGHT") {
            height_ = headerNumber(value, "height");
        } else if (keyword == "DEPTH") {
            depth_ = headerNumber(value, "depth");
        } else if (keyword == "MAXVAL") {
            maxval_ = headerNumber(value, "maxval");
        } else if (keyword == "TUPLTYPE") {
            // Several lines make one type, joined by a space.
            tupleType_ += (typed ? " " : "") + value;
            // Kept apart from the text so that a TUPLTYPE line without a value is looked up and
            // refused, not taken for a header without a type.
            typed = true;
        } else {
            throw ConvertError("the PAM header holds an unknown line: " + keyword);
        }
    }
    if (!ended) throw ConvertError("the PAM header ends without ENDHDR");
    if (width_ == 0 || height_ == 0) {
        throw ConvertError("the PAM header gives a size of " + std::to_string(width_) + " x " +
                           std::to_string(height_) + " pixels");
    }
    if (maxval_ == 0 || maxval_ > 65535) {
        throw ConvertError("the PAM header gives a maxval of " + std::to_string(maxval_) +
                           " (1 to 65535 are valid)");
    }
    if (typed) {
        const TupleType* known = nullptr;
        for (const TupleType& t : kTupleTypes) {
            if (tupleType_ == t.name) known = &t;
        }
        if (known == nullptr) {
            throw ConvertError("a PAM image of tuple type " + tupleType_ +
                               ", which xbm does not read");
        }
        if (depth_ != known->depth) {
            throw ConvertError("the PAM header gives tuples of type " + tupleType_ +
                               " a depth of " + std::to_string(depth_));
        }
        if (known->bilevel && maxval_ != 1) {
            throw ConvertError("the PAM header gives tuples of type " + tupleType_ +
                               " a maxval of " + std::to_string(maxval_));
        }
    } else if (depth_ < 1 || depth_ > 4) {
        throw ConvertError("a PAM image of depth " + std::to_string(depth_) +
                           " and no tuple type, which xbm does not read");
    }
    // Width times depth is taken in 64 bits, since a width near the limit with 4 channels passes
    // 32 bits.
    const uint64_t sampleBytes = maxval_ > 255 ? 2 : 1;
    raw_.resize(
        rowBufferSize(uint64_t{width_} * depth_, sampleBytes, static_cast<int32_t>(width_)));
}

uint32_t PamReader::sample(size_t i) const {
    return maxval_ > 255 ? (uint32_t{raw_[2 * i]} << 8 | raw_[2 * i + 1]) : raw_[i];
}

// The next row as the file holds it, in raw_, each sample checked against the maxval and
// handed to store(i, value) in the same pass.
template <class Store>
void PamReader::readRaw(Store store) {
    // The row is counted only after all its samples pass. If one is refused, store() has already
    // received those before it, so the output is then partly filled.
    if (row_ >= height_) throw ConvertError("the PAM image has no more rows");
    if (std::fread(raw_.data(), 1, raw_.size(), in_) != raw_.size()) {
        if (std::ferror(in_)) {
            throw ConvertError(std::string("the PAM file cannot be read: ") + std::strerror(errno));
        }
        throw ConvertError("the PAM data ends early, in row " + std::to_string(row_ + 1) + " of " +
                           std::to_string(height_));
    }
    const size_t samples = size_t{width_} * depth_;
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t v = sample(i);
        if (v > maxval_) {
            throw ConvertError("row " + std::to_string(row_ + 1) + " holds a sample of " +
                               std::to_string(v) + ", above the maxval " + std::to_string(maxval_));
        }
        store(i, v);
    }
    ++row_;
}

void PamReader::read(uint8_t* row) {
    readRaw([this, row](size_t i, uint32_t v) {
        // The same rounding as for PNM, applied to an alpha channel like any other. The value was
        // checked against maxval_ first, so the result fits a byte.
        row[i] = static_cast<uint8_t>((v * 255u + maxval_ / 2u) / maxval_);
    });
}

void PamReader::readExact(uint8_t* row) {
    if (maxval_ > 255) {
        readRaw([row](size_t i, uint32_t v) {
            const auto value = static_cast<uint16_t>(v);
            std::memcpy(row + 2 * i, &value, sizeof value);
        });
    } else {
        readRaw([row](size_t i, uint32_t v) { row[i] = static_cast<uint8_t>(v); });
    }
}

Description PamReader::description() const {
    // The constructor admits depths 1 to 4 alone, so the index stays in range and the empty first
    // entry is not used.
    static constexpr const char* kTypes[5] = {"", "grey", "grey+alpha", "rgb", "rgba"};
    std::string type = kTypes[depth_];
    if (maxval_ == 1 && depth_ <= 2) type = depth_ == 1 ? "bilevel" : "bilevel+alpha";
    // Counts the bits as stored: a bilevel sample still fills a byte, so BLACKANDWHITE_ALPHA is
    // described with 16 bits a pixel.
    return {"PAM", width_, height_, type, depth_ * (maxval_ > 255 ? 16u : 8u)};
}

}  // namespace xbmcli
