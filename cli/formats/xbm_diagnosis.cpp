/*
 * Finds where an XBM file breaks the format and says so in words, with a line and, where it helps,
 * a column. The refused probe or load is run again with a Record as its observer, which notes
 * positions and texts while the parse goes on. Record::explain() then turns the refusal code and
 * these notes into an XbmBreak, reading the file once more through Bytes and Places to count
 * lines. Parser and Bytes share one handle, which works because Bytes seeks before it fills a
 * window. explainXbmRefusal() puts the words into a status, and hands the status back as it came
 * when nothing can be explained.
 */
#include "formats/xbm_diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "xbm/observed.h"
#include "xbmbase/utf.h"
#include "xbmfilter/quarnel.h"

namespace xbmcli {
namespace {

constexpr uint64_t kLineMax = 255;                  // what the module reads as one line at most
constexpr uint64_t kLookAhead = uint64_t{1} << 20;  // how far past a line the words count bytes
// The longest text quoted whole; of a longer one the first 24 characters are shown, then three
// dots.
constexpr size_t kQuoted = 24;

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
bool isBlank(int c) { return c == ' ' || c == '\t' || isLineEnd(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Takes an int so that the -1 which Bytes::byte() gives past the end can be passed in and is no
// content.
bool isContent(int c) { return c > 0x20 && c < 0x7F; }

std::string number(uint64_t n) { return std::to_string(n); }

// Text of nothing but spaces gives '', which explain() compares with to tell that no type was
// written at all.
std::string inQuotes(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() <= kQuoted) return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, kQuoted)) + "...'";
}

std::string byteWords(unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(c));
    const char* name = c == 0      ? " (NUL)"
                       : c == 0x0B ? " (vertical tab)"
                       : c == 0x0C ? " (form feed)"
                       : c == 0x7F ? " (DEL)"
                                   : "";
    return std::string("byte ") + hex + name + " outside printable ASCII";
}

// The first byte of a line's text that is not a blank: where the line is on the page.
int64_t contentOf(int64_t start, std::string_view text) {
    // Text of only spaces counts from its start. With a start of 100, "  static" gives 102.
    const size_t at = text.find_first_not_of(' ');
    return start + static_cast<int64_t>(at == std::string_view::npos ? 0 : at);
}

// The file's bytes through the kernel handle, a window at a time, each read of at most `most`
// bytes; a failing read is remembered and reads as the end.
class Bytes {
public:
    // At least 1, because a request for 0 bytes would get 0 bytes back and be taken for the end of
    // the file.
    Bytes(int32_t handle, size_t most) : handle_(handle), most_(std::max<size_t>(most, 1)) {}

    // Gives 0 to 255, or -1 past the end. A position outside the window starts a new window there,
    // so reading forwards is cheap, while stepping back before the window costs another seek and
    // read.
    int byte(uint64_t position) {
        if (position < base_ || position >= base_ + held_.size()) {
            // Once the end is known, positions past it are answered without touching the file or
            // losing the window.
            if (ended_ && position >= end_) return -1;
            fill(position);
            if (position >= base_ + held_.size()) return -1;
        }
        return static_cast<unsigned char>(held_[static_cast<size_t>(position - base_)]);
    }

    // Where the text ends.
    uint64_t end() {
        while (!ended_) fill(base_ + held_.size());
        return end_;
    }

    [[nodiscard]] bool failed() const { return failed_; }

private:
    void fill(uint64_t from) {
        base_ = from;
        held_.clear();
        const auto bits = from;
        // The position goes over as two 32-bit halves: 2^32 + 5 becomes a low half of 5 and a high
        // half of 1.
        if (QuarnelSeek(handle_, static_cast<int32_t>(static_cast<uint32_t>(bits)),
                        static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)),
                        QUARNEL_SEEK_START) < 0) {
            // A failed seek counts as the end, but an end already found is not moved further out.
            // findXbmBreak() drops the whole explanation when failed_ is set.
            failed_ = ended_ = true;
            end_ = std::min(end_, from);
            return;
        }
        held_.resize(kXbmDiagnosisRead);
        size_t got = 0;
        // One read may bring less than was asked, and most_ limits each, so the window is filled
        // in a loop. Only a result of 0 or below ends the text.
        while (got < held_.size()) {
            const auto want = static_cast<uint32_t>(std::min(most_, held_.size() - got));
            const int32_t n = QuarnelRead(handle_, held_.data() + got, want);
            if (n < 0) failed_ = true;
            if (n <= 0) {
                ended_ = true;
                end_ = from + got;
                break;
            }
            got += static_cast<size_t>(n);
        }
        // Left empty when nothing could be read at `from`; byte() checks for that after the fill
        // and gives -1.
        held_.resize(got);
    }

    int32_t handle_;
    size_t most_;
    std::string held_;
    uint64_t base_ = 0;  // position of held_[0]
    bool ended_ = false;
    bool failed_ = false;
    uint64_t end_ = UINT64_MAX;
};

struct Place {
    uint64_t line = 1;
    uint64_t lineStart = 0;  // position of the line's first byte
};

// Lines and columns of positions, counted on from the last position asked for. A line ends at
// LF, and at a CR that no LF follows, as editors count them.
class Places {
public:
    explicit Places(Bytes& bytes) : bytes_(bytes) {}

    // Counting goes on from the last position, so rising positions cost one pass in all. An
    // earlier position starts the count again from the top of the file.
    Place of(uint64_t position) {
        if (position < at_) {
            at_ = 0;
            place_ = Place{};
        }
        for (; at_ < position; ++at_) {
            const int c = bytes_.byte(at_);
            // A position past the end gets the place where the text ends.
            if (c < 0) break;
            if (c == '\n' || (c == '\r' && bytes_.byte(at_ + 1) != '\n')) {
                ++place_.line;
                place_.lineStart = at_ + 1;
            }
        }
        return place_;
    }

    uint64_t lineOf(int64_t position) { return of(static_cast<uint64_t>(position)).line; }

private:
    Bytes& bytes_;
    uint64_t at_ = 0;
    Place place_;
};

struct Define {
    int64_t at = 0;  // the first text of its line
    int32_t value = 0;
    std::string token;
    bool inText = false;  // other text stands before the "#define" on its line
};

struct Size {
    std::optional<Define> first;
    std::optional<Define> last;
    uint64_t count = 0;

    // The last define is the one that counts. The first is kept so that sizeHint() can show that a
    // later one took its place.
    void take(const Define& d) {
        if (!first) first = d;
        last = d;
        ++count;
    }
};

// What was skipped among the values although it holds a digit: a lost value, most likely.
struct Skip {
    int64_t at = 0;
    std::string text;
    bool afterValue = false;  // text after a value, before its comma
    bool toComma = false;     // up to a comma, not to the end of the line
};

// `none` also carries meaning: a refusal for format that came with no call of its own is looked
// into as a bad size.
enum class Refused { none, byte, longLine, ended, drawing, elementType };

// What one run of the module's probe or load told: the refusal, and what the words need of the
// text before it. The module's parse cannot take an exception through it: whatever throws
// here leaves the record broken, and the diagnosis silent.
class Record final : public xbm::ParseObserver {
public:
    void badByte(int64_t offset, unsigned char byte) override {
        refused_ = Refused::byte;
        at_ = offset;
        byte_ = byte;
    }
    void lineTooLong(int64_t start) override {
        refused_ = Refused::longLine;
        at_ = start;
    }
    // No position comes with this call; ended() finds the end through Bytes, and valuesEnded()
    // goes by the last value taken.
    void textEnded() override { refused_ = Refused::ended; }

    void drawing(int64_t offset, const char* first, size_t firstLength, const char* second,
                 size_t secondLength) override {
        guard([&] {
            refused_ = Refused::drawing;
            at_ = offset;
            first_.assign(first, firstLength);
            if (second != nullptr) second_.emplace(second, secondLength);
        });
    }

    // Has to come before the define() of the same line, since takeDefine() works out its positions
    // from what is kept here.
    void defineLine(int64_t start, const char* text, size_t defineAt) override {
        guard([&] {
            lineText_.assign(text);
            lineStart_ = start;
            defineAt_ = defineAt;
        });
    }

    void define(const char* name, const char* value, int32_t number, const char* prefix,
                xbm::DefineField field) override {
        guard([&] { takeDefine(name, value, number, prefix, field); });
    }

    void otherLine(int64_t start, const char* text) override {
        guard([&] { noteOtherArray(start, text); });
    }

    void declaration(int64_t start, const char* text, size_t keyAt) override {
        guard([&] {
            const std::string_view line(text);
            declarationAt_ = contentOf(start, line);
            // What stands before the array's name, kept for the words about a missing or unknown
            // element type.
            typeWords_.assign(line.substr(0, keyAt));
        });
    }
    void noElementType() override { refused_ = Refused::elementType; }
    // Once this is set the header is over: explain() uses it to tell a break among the values from
    // one in the header.
    void braceFound(int64_t dataOffset) override { dataOffset_ = dataOffset; }

    void valuesTaken(int64_t offset, uint32_t index) override {
        lastValue_ = offset;
        rowIndex_ = index;
    }
    void skipped(int64_t offset, const char* from, size_t length, bool afterValue,
                 bool toComma) override {
        guard([&] { noteSkip(offset, std::string_view(from, length), afterValue, toComma); });
    }

    // A row handed over by the load.
    void rowDone() {
        // The row is complete, so the count of its bytes starts again; valuesEnded() takes a count
        // above 0 as a row begun but not finished.
        ++rows_;
        rowIndex_ = 0;
    }

    // The break this run's refusal (code) makes, in words; `values` when the run was a load,
    // whose rows are of rowBytes bytes with step of them to a value.
    XbmBreak explain(int32_t code, Bytes& bytes, bool values, uint32_t rowBytes, uint32_t step);

    [[nodiscard]] bool broken() const { return broken_; }

private:
    template <typename Fn>
    void guard(Fn&& fn) noexcept {
        try {
            fn();
        } catch (...) {
            broken_ = true;
        }
    }

    void takeDefine(const std::string& name, const std::string& value, int32_t number,
                    const char* arrayPrefix, xbm::DefineField field) {
        const int64_t at = contentOf(lineStart_, lineText_);
        // The first define settles the prefix that the array's name must have. Later ones are cut
        // at their last '_' and compared with it: after t_width, "t_x_hot" gives t_x, which
        // differs from t.
        if (!prefix_) {
            prefix_ = arrayPrefix;
            firstName_ = name;
            firstAt_ = at;
        } else if (const std::string prefix = name.substr(0, name.rfind('_')); prefix != *prefix_) {
            // Named in the words, as a define that might have been meant to name the array.
            if (laterPrefixes_.size() < 16 &&
                std::find(laterPrefixes_.begin(), laterPrefixes_.end(), prefix) ==
                    laterPrefixes_.end()) {
                // Each differing prefix is kept once and 16 at most, so a file with very many
                // defines cannot make the list or its search grow without limit.
                laterPrefixes_.push_back(prefix);
            }
        }
        // Catches an array declared behind a define, as in "#define t_width 8 static char t_bits[]
        // = {". The parser hands such a line over as a define, so the array is not seen as
        // declared there.
        if (!keyOnDefineLine_ && lineText_.find(*prefix_ + "_bits") != std::string::npos) {
            keyOnDefineLine_ = at;
        }
        const Define seen{at, number, value, at < lineStart_ + static_cast<int64_t>(defineAt_)};
        if (field == xbm::DefineField::width) width_.take(seen);
        if (field == xbm::DefineField::height) height_.take(seen);
    }

    // A line that declares an array under some other name: the one the words point at.
    void noteOtherArray(int64_t start, std::string_view text) {
        // Only the first such array is kept. In "static char foo_bits[] = {" the last "_bits" up
        // to the bracket ends the name, and the walk back to the space before it gives foo_bits.
        // Without "_bits" the name ends at the bracket, less any spaces before it.
        if (otherArray_) return;
        const size_t bracket = text.find('[');
        if (bracket == std::string_view::npos) return;
        size_t end = text.rfind("_bits", bracket);
        if (end != std::string_view::npos) {
            end += 5;
        } else {
            end = bracket;
            while (end > 0 && text[end - 1] == ' ') --end;
        }
        constexpr std::string_view kNotName = " []{}()=;,*&";
        size_t begin = end;
        while (begin > 0 && kNotName.find(text[begin - 1]) == std::string_view::npos) --begin;
        // Nothing that could be a name stands before the bracket.
        if (begin == end) return;
        otherArray_.emplace(contentOf(start, text), std::string(text.substr(begin, end - begin)));
    }

    void noteSkip(int64_t offset, std::string_view text, bool afterValue, bool toComma) {
        // The first loss is the one told, as later ones may only follow from it; after a closing
        // brace nothing is noted any more.
        if (skip_ || closed_) return;
        // What follows the closing brace is no lost value.
        if (const size_t brace = text.find('}'); brace != std::string_view::npos) {
            closed_ = true;
            text = text.substr(0, brace);
        }
        // Skipped text without a digit, such as a plain word, is not taken to have cost a value.
        if (std::none_of(text.begin(), text.end(), isDigit)) return;
        // The position moves past leading spaces, as inQuotes() drops them too: "  x12" at offset
        // 50 is told as 'x12' at 52.
        const size_t first = std::min(text.find_first_not_of(' '), text.size());
        skip_ = Skip{offset + static_cast<int64_t>(first), inQuotes(text), afterValue, toComma};
    }

    XbmBreak tooLong(Bytes& bytes, Places& places);
    XbmBreak ended(Bytes& bytes, Places& places);
    XbmBreak endedInHeader(Places& places, const Place& last);
    XbmBreak badSize(Places& places);
    std::optional<XbmBreak> sizeHolds(Places& places, const std::string& what, const Size& size,
                                      const std::string& key);
    XbmBreak valuesEnded(Places& places, uint32_t perRow, uint32_t step);
    static std::string sizeHint(Places& places, const std::string& what, const Size& size);

    Refused refused_ = Refused::none;
    bool broken_ = false;
    int64_t at_ = 0;
    unsigned char byte_ = 0;
    std::string first_;
    std::optional<std::string> second_;

    std::string lineText_;  // the last define line, before its define was taken
    int64_t lineStart_ = 0;
    size_t defineAt_ = 0;

    std::optional<std::string> prefix_;  // from the first define with a '_' in its name
    std::string firstName_;
    int64_t firstAt_ = 0;
    std::vector<std::string> laterPrefixes_;  // of later defines, the first few that differ
    Size width_;
    Size height_;
    std::optional<std::pair<int64_t, std::string>> otherArray_;
    std::optional<int64_t> keyOnDefineLine_;
    std::optional<int64_t> declarationAt_;
    std::string typeWords_;
    std::optional<int64_t> dataOffset_;

    // Position of the last value taken; empty when the text ended before the first one.
    std::optional<int64_t> lastValue_;
    uint32_t rowIndex_ = 0;  // row bytes set in the row being read
    int32_t rows_ = 0;
    std::optional<Skip> skip_;
    bool closed_ = false;  // a '}' was skipped among the values
    // Set by explain(): the break lies among the values of a load, not in the header.
    bool values_ = false;
};

XbmBreak breakAt(int32_t code, uint64_t line, uint64_t column, std::string words) {
    XbmBreak found;
    found.code = code;
    found.line = line;
    found.column = column;
    found.words = std::move(words);
    return found;
}

XbmBreak Record::explain(int32_t code, Bytes& bytes, bool values, uint32_t rowBytes,
                         uint32_t step) {
    // A load reads the header again and can be refused there too, so being a load is not enough:
    // the brace must have been found.
    values_ = values && dataOffset_.has_value();
    Places places(bytes);
    XbmBreak found;
    if (code == FLT_ERR_TEXT) {
        switch (refused_) {
            case Refused::byte: {
                const Place at = places.of(static_cast<uint64_t>(at_));
                // Columns count bytes from 1, so the first byte of a line is in column 1; a column
                // of 0 means that none is told.
                found = breakAt(code, at.line, static_cast<uint64_t>(at_) - at.lineStart + 1,
                                byteWords(byte_));
                break;
            }
            case Refused::longLine:
                found = tooLong(bytes, places);
                break;
            case Refused::ended:
                // Values in a row, rounded up: a row of 3 bytes with 2 bytes to a value takes (3 +
                // 1) / 2 = 2 values.
                found = values_ ? valuesEnded(places, (rowBytes + step - 1) / step, step)
                                : ended(bytes, places);
                break;
            default:
                // A break left as it was made stands for no explanation, and the module's own
                // words remain.
                return {};
        }
    } else if (code == FLT_ERR_FORMAT) {
        if (refused_ == Refused::drawing) {
            std::string words =
                second_ ? "the text begins with " + first_ + " and " + *second_ +
                              ", which open a DXF drawing"
                        : "the text begins with " + first_ + ", which marks a DXF drawing";
            found = breakAt(code, places.lineOf(at_), 0, std::move(words));
        } else if (refused_ == Refused::elementType && declarationAt_) {
            const std::string key = *prefix_ + "_bits";
            const std::string type = inQuotes(typeWords_);
            found =
                breakAt(code, places.lineOf(*declarationAt_), 0,
                        type == "''" ? "no element type before " + key + ": neither char nor short"
                                     : type + " before " + key + " names neither char nor short");
        } else if (refused_ == Refused::none && dataOffset_ && !values) {
            // The observer has no call for a bad size. It is inferred: the probe got past the
            // brace, nothing else was noted, and still the format was refused.
            found = badSize(places);
        } else {
            return {};
        }
    } else {
        return {};
    }
    found.inValues = values_;
    return found;
}

// 255 bytes without a line end after their text, and no comma among them to cut at.
XbmBreak Record::tooLong(Bytes& bytes, Places& places) {
    const auto start = static_cast<uint64_t>(at_);
    // The first visible byte among the 255 decides the words: without one it is a run of blanks
    // that is too long, otherwise a line without a comma.
    std::optional<uint64_t> content;
    for (uint64_t k = start; k < start + kLineMax && !content; ++k) {
        if (isContent(bytes.byte(k))) content = k;
    }
    if (!content) {
        uint64_t run = 0;
        // The count runs past the 255 bytes to give the run's true length, but stops after 2^20 so
        // that a huge file is not read to its end.
        while (run <= kLookAhead) {
            const int c = bytes.byte(start + run);
            if (c < 0 || !isBlank(c)) break;
            ++run;
        }
        const Place here = places.of(start);
        const uint64_t column = start - here.lineStart + 1;
        return breakAt(FLT_ERR_TEXT, here.line, column == 1 ? 0 : column,
                       (run > kLookAhead ? "more than " + number(kLookAhead) : number(run)) +
                           " blank bytes in a row (spaces, tabs, line ends) fill the 255 bytes "
                           "the module reads as a line");
    }
    // The rest of the physical line, to see how long it is and whether a comma comes later.
    uint64_t end = start + kLineMax;
    bool commaLater = false;
    // Begins behind the 255 bytes, which are known to hold neither a line end after their text nor
    // a comma.
    while (end - start <= kLookAhead) {
        const int c = bytes.byte(end);
        if (c < 0 || isLineEnd(c)) break;
        if (c == ',') commaLater = true;
        ++end;
    }
    const bool longer = end - start > kLookAhead;
    const std::string more = longer ? "more than " : "";
    const Place place = places.of(*content);
    // The window begins at or before the line that holds the text, so the line is described as a
    // whole. If blank lines come first, less of it was seen: with a start of 100 and a line
    // starting at 110, 245 of its bytes lie in the window.
    if (start <= place.lineStart) {
        const uint64_t within = start + kLineMax - place.lineStart;
        return breakAt(
            FLT_ERR_TEXT, place.line, 0,
            "a line of " + more + number(end - place.lineStart) + " bytes has no comma " +
                (commaLater || longer ? "in its first " + number(within) + " bytes " : "") +
                "to cut it at");
    }
    // The window begins inside the line, because an earlier part was already cut off at a comma.
    // Here the column says where the rest starts: 301 for a start of 700 in a line from 400.
    return breakAt(FLT_ERR_TEXT, place.line, start - place.lineStart + 1,
                   "the rest of the line, " + more + number(end - start) + " bytes, has no comma " +
                       (commaLater || longer ? "in its first 255 bytes " : "") + "to cut it at");
}

// The text ended in the header: where its last byte stands, and what was still wanted.
XbmBreak Record::ended(Bytes& bytes, Places& places) {
    const uint64_t end = bytes.end();
    const Place last = end == 0 ? Place{0, 0} : places.of(end - 1);
    XbmBreak found;
    // With the declaration seen, only its brace was still missing; otherwise the defines and other
    // arrays noted so far are searched for the cause.
    if (declarationAt_) {
        found = breakAt(FLT_ERR_TEXT, last.line, 0,
                        "the text ends before the '{' of " + *prefix_ + "_bits, declared on line " +
                            number(places.lineOf(*declarationAt_)));
    } else {
        found = endedInHeader(places, last);
    }
    if (last.line == 0) found.words = "the file is empty";
    return found;
}

// The causes are tried from the most basic on: no define at all, an array under another name, the
// array on a define line, and last no array at all. Each later case relies on prefix_ being set.
XbmBreak Record::endedInHeader(Places& places, const Place& last) {
    if (!prefix_) {
        return breakAt(FLT_ERR_TEXT, last.line, 0,
                       "the text ends without a '#define NAME_width VALUE' line");
    }
    const std::string& prefix = *prefix_;
    if (otherArray_) {
        const std::string& name = otherArray_->second;
        std::string words = "the array is named " + name + ", but the ";
        const std::string& first = firstName_;
        // A hot spot defined first gives the prefix t_x for the array t_bits.
        const bool hotSpot = (first.ends_with("_x_hot") || first.ends_with("_y_hot")) &&
                             name == first.substr(0, first.size() - 6) + "_bits";
        // The array fits a later define: with a_width first, then b_height and b_bits, the words
        // add that only the first define counts.
        const bool laterOne =
            std::any_of(laterPrefixes_.begin(), laterPrefixes_.end(),
                        [&](const std::string& p) { return name == p + "_bits"; });
        const std::string firstDefine = "first define, " + first + " on line " +
                                        number(places.lineOf(firstAt_)) + ", names " + prefix;
        if (hotSpot) {
            words += firstDefine + ": the hot-spot defines must follow the width and height";
        } else if (!laterPrefixes_.empty()) {
            // The defines disagree among themselves, so the first is named with its line; when
            // they agree, "the defines" is enough.
            words += firstDefine + (laterOne ? ", and only the first define counts" : "");
        } else {
            words += "defines name " + prefix;
        }
        return breakAt(FLT_ERR_TEXT, places.lineOf(otherArray_->first), 0, std::move(words));
    }
    if (keyOnDefineLine_) {
        return breakAt(FLT_ERR_TEXT, places.lineOf(*keyOnDefineLine_), 0,
                       prefix +
                           "_bits stands on a line with '#define', which makes it a define, "
                           "not the array's declaration");
    }
    return breakAt(FLT_ERR_TEXT, last.line, 0,
                   "the text ends without the array " + prefix + "_bits that the defines name");
}

// The header was refused after its '{': a size not above 0, the width looked at first.
XbmBreak Record::badSize(Places& places) {
    const std::string key = *prefix_ + "_bits";
    if (std::optional<XbmBreak> found = sizeHolds(places, "width", width_, key)) return *found;
    if (std::optional<XbmBreak> found = sizeHolds(places, "height", height_, key)) return *found;
    // Both sizes are above 0, so the refusal had some other reason and is left unexplained.
    return {};
}

std::optional<XbmBreak> Record::sizeHolds(Places& places, const std::string& what, const Size& size,
                                          const std::string& key) {
    // A size that was never defined has no line of its own, so the array's declaration is pointed
    // at.
    if (!size.last) {
        return breakAt(FLT_ERR_FORMAT, places.lineOf(*declarationAt_), 0,
                       "no " + what + " is defined before " + key + " ('#define " + *prefix_ + "_" +
                           what + " VALUE')");
    }
    const Define& d = *size.last;
    // No value returned means that this size is fine and the caller goes on to the next.
    if (d.value > 0) return std::nullopt;
    std::string words = "the " + what + " is " + std::to_string(d.value);
    // The token is shown only when it reads differently from its value: "00" taken as 0 gives "the
    // width is 0 (from '00')".
    if (d.token != std::to_string(d.value)) words += " (from " + inQuotes(d.token) + ")";
    return breakAt(FLT_ERR_FORMAT, places.lineOf(d.at), 0, words + "; it must be above 0");
}

XbmBreak Record::valuesEnded(Places& places, uint32_t perRow, uint32_t step) {
    const int32_t height = height_.last ? height_.last->value : 0;
    std::string words =
        "the values end after " + std::to_string(rows_) + " of " + std::to_string(height) + " rows";
    // Without any value taken, the byte just before the data gives the line.
    const uint64_t line = places.lineOf(lastValue_ ? *lastValue_ : *dataOffset_ - 1);
    // With 4 rows done, 2 row bytes set, 1 byte to a value and 3 values to a row, this adds "and 2
    // of the 3 values of row 5".
    if (rowIndex_ > 0) {
        words += ", and " + number((rowIndex_ + step - 1) / step) + " of the " + number(perRow) +
                 " values of row " + number(static_cast<uint64_t>(rows_) + 1);
    }
    words += sizeHint(places, "width", width_);
    words += sizeHint(places, "height", height_);
    if (skip_) {
        const Place at = places.of(static_cast<uint64_t>(skip_->at));
        words += "; from line " + number(at.line) + ", column " +
                 number(static_cast<uint64_t>(skip_->at) - at.lineStart + 1) + ", " + skip_->text +
                 " was skipped: ";
        if (skip_->afterValue) {
            words += "what follows a value is skipped to the next comma";
        } else {
            words += "text that is not a number is skipped to the next comma";
        }
        if (!skip_->toComma) words += ", and none follows it on its line";
    }
    return breakAt(FLT_ERR_TEXT, line, 0, std::move(words));
}

std::string Record::sizeHint(Places& places, const std::string& what, const Size& size) {
    // Speaks up only when a later define changed the number, since a wrong size explains values
    // that seem to run out. Defines between the first and the last are not mentioned.
    if (size.count < 2 || size.first->value == size.last->value) return {};
    const Define& d = *size.last;
    return "; the " + what + " is " + std::to_string(d.value) + ", from the #define " +
           (d.inText ? "inside other text " : "") + "on line " + number(places.lineOf(d.at)) +
           (d.inText ? " (one in a comment counts too)" : "") + ", not the " +
           std::to_string(size.first->value) + " of line " + number(places.lineOf(size.first->at));
}

// The load's row callback. The row's content is ignored: only the count matters here, and
// returning success keeps the load going to the point where it breaks.
int32_t FLT_CALL countRow(void* userData, BitmapRecord* /*bitmap*/, uint8_t* /*row*/,
                          int32_t /*flags*/, int32_t /*rowIndex*/, int32_t /*rowCount*/,
                          int32_t /*callbackTag*/) {
    static_cast<Record*>(userData)->rowDone();
    return FLT_SUCCESS;
}

bool explained(int32_t code) { return code == FLT_ERR_FORMAT || code == FLT_ERR_TEXT; }

}  // namespace

std::string XbmBreak::text() const {
    if (code == FLT_SUCCESS) return {};
    if (line == 0) return words;
    std::string where = "line " + number(line);
    if (column != 0) where += ", column " + number(column);
    return where + ": " + words;
}

XbmBreak findXbmBreak(int32_t handle, XbmStep step, size_t most) {
    Bytes bytes(handle, most);
    Record probed;
    xbm::XbmHeader header{};
    const int32_t rc = xbm::probeObserved(handle, header, probed);
    if (rc != FLT_SUCCESS) {
        // Failures other than format or text, and a record that lost a note to an exception, give
        // no explanation.
        if (!explained(rc) || probed.broken()) return {};
        XbmBreak found = probed.explain(rc, bytes, false, 0, 1);
        // After a failed read the counted lines and lengths may be wrong, so the words are thrown
        // away.
        return bytes.failed() ? XbmBreak{} : found;
    }
    if (step == XbmStep::probe) return {};

    // The load as the program asks for it: into the size the probe found.
    Record loaded;
    BitmapRecord bitmap{};
    bitmap.width = header.width;
    bitmap.height = header.height;
    bitmap.bitsPerPixel = 1;
    // Rounded up to whole bytes: a width of 20 needs (20 + 7) / 8 = 3.
    const uint32_t rowBytes = (static_cast<uint32_t>(header.width) + 7u) / 8u;
    bitmap.stride = static_cast<int32_t>(rowBytes);
    LoadRequest request{};
    request.bitmap = &bitmap;
    request.rowCallback = countRow;
    // The same Record is both observer and callback data, so the rows counted and the values noted
    // belong to one run.
    request.userData = &loaded;
    const int32_t rows = xbm::loadObserved(handle, request, loaded);
    // If the load does not end in one of the two refusals this time, there is nothing to explain.
    if (!explained(rows) || loaded.broken()) return {};
    XbmBreak found = loaded.explain(rows, bytes, true, rowBytes, header.isCharData != 0 ? 1 : 2);
    return bytes.failed() ? XbmBreak{} : found;
}

xbmhost::Status explainXbmRefusal(int32_t handle, xbmhost::Status status, XbmStep step) noexcept {
    if (!explained(status.code)) return status;
    try {
        // Other words than the code's own are the host's, for a refusal of its own.
        const std::string words = xbmhost::resultWords(status.code);
        const std::string name = " (" + xbmhost::resultName(status.code) + ")";
        // Only the standard message for the code, ending in its name in brackets, is replaced; the
        // name is cut off below and put in front of the words instead.
        if (status.message != words || !words.ends_with(name)) return status;
        const XbmBreak found = findXbmBreak(handle, step);
        // The second run must end in the same refusal as the first, or its words would describe
        // another failure. A probe's refusal cannot come from the values.
        if (found.code != status.code || (step == XbmStep::probe && found.inValues)) return status;
        status.message = found.text() + " (" + xbmhost::resultName(status.code) + ": " +
                         words.substr(0, words.size() - name.size()) + ")";
        return status;
    } catch (...) {
        return status;
    }
}

xbmhost::Status explainXbmRefusal(const std::string& path, xbmhost::Status status,
                                  XbmStep step) noexcept {
    if (!explained(status.code)) return status;
    try {
        const std::u16string name = xbmbase::toUtf16(path);
        const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
        // A file that cannot be opened again keeps the refusal it had.
        if (handle < 0) return status;
        const xbmhost::Status told = explainXbmRefusal(handle, status, step);
        // Always reached once the file is open, because the call above is noexcept.
        QuarnelClose(handle);
        return told;
    } catch (...) {
        return status;
    }
}

xbmhost::Status probeExplained(const xbmhost::Module& module, const std::string& path,
                               xbmhost::ImageInfo& info) {
    const std::u16string name = xbmbase::toUtf16(path);
    const int32_t handle = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    // Without a handle the module probes by path, and its own status tells what went wrong.
    if (handle < 0) return module.probe(path, info);
    const xbmhost::Status status =
        explainXbmRefusal(handle, module.probeHandle(handle, info), XbmStep::probe);
    // Closed only now, since the explanation reads from the same open as the probe.
    QuarnelClose(handle);
    return status;
}

}  // namespace xbmcli
