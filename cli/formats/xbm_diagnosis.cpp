#include "formats/xbm_diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace xbmcli {
namespace {

constexpr size_t kLineMax = 255;         // what the module reads as one line at most
constexpr size_t kDrawingWindow = 1024;  // what its check for DXF drawings reads
constexpr size_t kChunk = size_t{1} << 16;
constexpr uint64_t kLookAhead = uint64_t{1} << 20;  // how far past a line the words count bytes
constexpr size_t kQuoted = 24;

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || isLineEnd(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as the module's number parser skips it.
bool isSpace(char c) { return isBlank(c) || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

uint32_t digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 10);
    return 99;
}

std::string number(uint64_t n) { return std::to_string(n); }

std::string inQuotes(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() <= kQuoted) return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, kQuoted)) + "...'";
}

// The text, pulled from its source as the walk goes on; held from the start of the line read
// before the current one, so that the place of every byte still spoken of can be told.
class Text {
public:
    explicit Text(const TextSource& source) : source_(source) {}

    // Up to count bytes from position `from` on, fewer only where the text ends. The view
    // lasts until the next call. `from` is never before what release() let go.
    std::string_view at(uint64_t from, size_t count) {
        while (!ended_ && end() - std::min(from, end()) < count) pull();
        if (from >= end()) return {};
        const auto skip = static_cast<size_t>(from - base_);
        return std::string_view(held_).substr(skip, count);
    }

    int byte(uint64_t position) {
        const std::string_view one = at(position, 1);
        return one.empty() ? -1 : static_cast<unsigned char>(one[0]);
    }

    void release(uint64_t before) {
        if (before <= base_ || before - base_ < kChunk) return;
        const auto drop =
            static_cast<size_t>(std::min<uint64_t>(before - base_, uint64_t{held_.size()}));
        held_.erase(0, drop);
        base_ += drop;
    }

    // Where the text ends, once a read has met its end.
    [[nodiscard]] uint64_t end() const { return base_ + held_.size(); }

private:
    void pull() {
        const size_t had = held_.size();
        held_.resize(had + kChunk);
        const size_t got = std::min(source_(held_.data() + had, kChunk), kChunk);
        held_.resize(had + got);
        if (got == 0) ended_ = true;
    }

    const TextSource& source_;
    std::string held_;
    uint64_t base_ = 0;  // position of held_[0]
    bool ended_ = false;
};

struct Place {
    uint64_t line = 1;
    uint64_t lineStart = 0;  // position of the line's first byte
};

// The place of position `to`, from the place of `from`, no later. A line ends at LF, and at a
// CR that no LF follows, as editors count them.
Place moveOn(Text& text, Place place, uint64_t from, uint64_t to) {
    while (from < to) {
        const auto count = static_cast<size_t>(std::min<uint64_t>(to - from, kChunk));
        const std::string bytes(text.at(from, count));
        if (bytes.empty()) break;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool crAlone =
                bytes[i] == '\r' &&
                (i + 1 < bytes.size() ? bytes[i + 1] : text.byte(from + i + 1)) != '\n';
            if (bytes[i] == '\n' || crAlone) {
                ++place.line;
                place.lineStart = from + i + 1;
            }
        }
        from += bytes.size();
    }
    return place;
}

// A number as the module's parser reads it: white space, a sign, a C base prefix, digits;
// saturated to 32 bits.
struct Number {
    bool found = false;
    size_t end = 0;  // the first byte not taken
    int32_t value = 0;
};

Number parseNumber(std::string_view s, size_t from) {
    size_t p = from;
    while (p < s.size() && isSpace(s[p])) ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) negative = s[p++] == '-';
    uint32_t base = 10;
    if (p < s.size() && s[p] == '0') {
        base = 8;
        if (p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
            base = 16;
            p += 2;
        }
    }
    const size_t digits = p;
    uint32_t value = 0;
    bool overflow = false;
    for (; p < s.size() && digitValue(s[p]) < base; ++p) {
        const uint64_t next = uint64_t{value} * base + digitValue(s[p]);
        if (next > UINT32_MAX) {
            overflow = true;
        } else {
            value = static_cast<uint32_t>(next);
        }
    }
    if (p == digits) return {false, from, 0};
    if (overflow || value > (negative ? 0x80000000u : 0x7FFFFFFFu)) {
        return {true, p, negative ? INT32_MIN : INT32_MAX};
    }
    return {true, p, static_cast<int32_t>(negative ? 0u - value : value)};
}

// The next token from `at`, split at the delimiters as the C tokeniser splits.
std::optional<std::string> token(const std::string& text, size_t& at, std::string_view delimiters) {
    const auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
    while (at < text.size() && isDelimiter(text[at])) ++at;
    if (at >= text.size()) return std::nullopt;
    const size_t start = at;
    while (at < text.size() && !isDelimiter(text[at])) ++at;
    std::string found = text.substr(start, at - start);
    if (at < text.size()) ++at;
    return found;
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

// One line as the module reads it.
struct Line {
    uint64_t start = 0;    // where the read began
    std::string text;      // at most 255 bytes; tabs, and line ends before the text, as blanks
    uint64_t next = 0;     // where the read after it begins
    uint64_t content = 0;  // position of its first byte that is not blank (start if none)
    Place place;           // of `content`: every byte from there on lies on that line

    [[nodiscard]] uint64_t columnOf(size_t index) const {
        return start + index - place.lineStart + 1;
    }
};

enum class Read { line, ended, broken };

struct Define {
    uint64_t line = 0;
    int32_t value = 0;
    std::string token;
    bool inText = false;  // other text stands before the "#define" on its line
};

struct Size {
    std::optional<Define> first;
    std::optional<Define> last;
    uint64_t count = 0;

    void take(const Define& d) {
        if (!first) first = d;
        last = d;
        ++count;
    }
};

struct Header {
    std::optional<std::string> prefix;  // from the first define with a '_' in its name
    std::string firstName;
    uint64_t firstLine = 0;
    std::vector<std::string> laterPrefixes;  // of later defines, the first few that differ
    Size width;
    Size height;
    // What looks like the declaration of an array the defines do not name.
    std::optional<std::pair<uint64_t, std::string>> otherArray;
    std::optional<uint64_t> keyOnDefineLine;
    bool isChar = true;
    uint64_t dataOffset = 0;
    Place brace;
};

// What was skipped among the values although it holds a digit: a lost value, most likely.
struct Skip {
    uint64_t line = 0;
    uint64_t column = 0;
    std::string text;
    bool afterValue = false;  // text after a value, before its comma
    bool toComma = false;     // up to a comma, not to the end of the line
};

class Walk {
public:
    Walk(const TextSource& source, XbmStep step) : text_(source), step_(step) {}

    XbmBreak run() {
        if (isDrawing()) return found_;
        Header header;
        if (!readHeader(header) || step_ == XbmStep::probe) return found_;
        inValues_ = true;
        readValues(header);
        return found_;
    }

private:
    Read read(uint64_t from, Line& line) {
        // The line before stays held: the text's last line is told from it.
        text_.release(herePos_);
        here_ = moveOn(text_, here_, herePos_, from);
        herePos_ = from;
        line.start = from;
        line.text.assign(text_.at(from, kLineMax));
        const size_t n = line.text.size();
        if (n == 0) return Read::ended;
        std::optional<size_t> content;
        size_t i = 0;
        for (; i < n; ++i) {
            char& c = line.text[i];
            const auto u = static_cast<unsigned char>(c);
            if (isLineEnd(c)) {
                if (content) break;
                c = ' ';
            } else if (c == '\t') {
                c = ' ';
            } else if (u > 0x20 && u < 0x7F) {
                if (!content) content = i;
            } else if (u != 0x20) {
                const Place at = moveOn(text_, here_, from, from + i);
                breakAt(FLT_ERR_TEXT, at.line, from + i - at.lineStart + 1, byteWords(u));
                return Read::broken;
            }
        }
        line.content = from + content.value_or(0);
        line.place = moveOn(text_, here_, from, line.content);
        if (i == n && n == kLineMax) {
            const size_t comma = line.text.rfind(',');
            if (comma == std::string::npos) {
                tooLong(line, content.has_value());
                return Read::broken;
            }
            // The module goes on right after the comma it cut at.
            line.text.resize(comma + 1);
            line.next = from + comma + 1;
        } else {
            line.text.resize(i);
            line.next = from + i + 1;
        }
        return Read::line;
    }

    void breakAt(int32_t code, uint64_t line, uint64_t column, std::string words) {
        found_.code = code;
        found_.inValues = inValues_;
        found_.line = line;
        found_.column = column;
        found_.words = std::move(words);
    }

    // 255 bytes without a line end after their text, and no comma among them to cut at.
    void tooLong(const Line& line, bool hasText) {
        if (!hasText) {
            uint64_t run = 0;
            while (run <= kLookAhead) {
                const int c = text_.byte(line.start + run);
                if (c < 0 || !isBlank(static_cast<char>(c))) break;
                ++run;
            }
            const uint64_t column = line.start - here_.lineStart + 1;
            breakAt(FLT_ERR_TEXT, here_.line, column == 1 ? 0 : column,
                    (run > kLookAhead ? "more than " + number(kLookAhead) : number(run)) +
                        " blank bytes in a row (spaces, tabs, line ends) fill the 255 bytes "
                        "the module reads as a line");
            return;
        }
        // The rest of the physical line, to see how long it is and whether a comma comes later.
        uint64_t end = line.start + kLineMax;
        bool commaLater = false;
        while (end - line.start <= kLookAhead) {
            const int c = text_.byte(end);
            if (c < 0 || isLineEnd(static_cast<char>(c))) break;
            if (c == ',') commaLater = true;
            ++end;
        }
        const bool longer = end - line.start > kLookAhead;
        const std::string more = longer ? "more than " : "";
        if (line.start <= line.place.lineStart) {
            const uint64_t within = line.start + kLineMax - line.place.lineStart;
            breakAt(FLT_ERR_TEXT, line.place.line, 0,
                    "a line of " + more + number(end - line.place.lineStart) +
                        " bytes has no comma " +
                        (commaLater || longer ? "in its first " + number(within) + " bytes " : "") +
                        "to cut it at");
        } else {
            breakAt(FLT_ERR_TEXT, line.place.line, line.start - line.place.lineStart + 1,
                    "the rest of the line, " + more + number(end - line.start) +
                        " bytes, has no comma " +
                        (commaLater || longer ? "in its first 255 bytes " : "") + "to cut it at");
        }
    }

    // The place of the text's last byte, once a read met the end; line 0 for an empty text.
    [[nodiscard]] Place lastPlace() {
        const uint64_t end = text_.end();
        if (end == 0) return Place{0, 0};
        if (end - 1 < herePos_) return moveOn(text_, previous_, previousPos_, end - 1);
        return moveOn(text_, here_, herePos_, end - 1);
    }

    void endedAt(const Place& last, std::string words) {
        if (last.line == 0) words = "the file is empty";
        breakAt(FLT_ERR_TEXT, last.line, 0, std::move(words));
    }

    // The probe refuses DXF drawings by their first words before it reads any line.
    bool isDrawing() {
        std::string head(text_.at(0, kDrawingWindow));
        head.resize(std::min(head.find('\0'), head.size()));
        size_t at = 0;
        constexpr std::string_view kSplit = " \t\n\r";
        const size_t firstAt = head.find_first_not_of(kSplit);
        const std::optional<std::string> first = token(head, at, kSplit);
        if (!first) return false;
        std::string words;
        if (sameIgnoringCase(*first, "999")) {
            words = "the text begins with " + *first + ", which marks a DXF drawing";
        } else if (sameIgnoringCase(*first, "0")) {
            const std::optional<std::string> second = token(head, at, kSplit);
            if (!second || !sameIgnoringCase(*second, "SECTION")) return false;
            words =
                "the text begins with " + *first + " and " + *second + ", which open a DXF drawing";
        } else {
            return false;
        }
        breakAt(FLT_ERR_FORMAT, moveOn(text_, Place{}, 0, firstAt).line, 0, std::move(words));
        return true;
    }

    bool readHeader(Header& header) {
        Line line;
        uint64_t at = 0;
        for (;;) {
            const Read got = readOne(at, line);
            if (got == Read::broken) return false;
            if (got == Read::ended) {
                endedInHeader(header);
                return false;
            }
            at = line.next;
            if (const size_t define = line.text.find("#define"); define != std::string::npos) {
                takeDefine(header, line, define);
                continue;
            }
            if (!header.prefix) continue;
            const std::string key = *header.prefix + "_bits";
            if (const size_t found = line.text.find(key); found != std::string::npos) {
                return takeDeclaration(header, line, found, key);
            }
            noteOtherArray(header, line);
        }
    }

    Read readOne(uint64_t from, Line& line) {
        previous_ = here_;
        previousPos_ = herePos_;
        return read(from, line);
    }

    void takeDefine(Header& header, const Line& line, size_t define) {
        size_t at = define + 7;
        const std::optional<std::string> name = token(line.text, at, " \t");
        if (!name) return;
        const std::optional<std::string> value = token(line.text, at, " \t\n");
        if (!value) return;
        const size_t underscore = name->rfind('_');
        if (underscore == std::string::npos) return;
        const std::string prefix = name->substr(0, underscore);
        if (!header.prefix) {
            header.prefix = prefix;
            header.firstName = *name;
            header.firstLine = line.place.line;
        } else if (prefix != *header.prefix) {
            auto& later = header.laterPrefixes;
            if (later.size() < 16 && std::find(later.begin(), later.end(), prefix) == later.end()) {
                later.push_back(prefix);
            }
        }
        if (!header.keyOnDefineLine &&
            line.text.find(*header.prefix + "_bits") != std::string::npos) {
            header.keyOnDefineLine = line.place.line;
        }
        const Define seen{line.place.line, parseNumber(*value, 0).value, *value,
                          line.content < line.start + define};
        const std::string suffix = name->substr(underscore + 1);
        if (suffix == "width") header.width.take(seen);
        if (suffix == "height") header.height.take(seen);
    }

    // A line that declares an array under some other name: the one the words point at.
    static void noteOtherArray(Header& header, const Line& line) {
        if (header.otherArray) return;
        const size_t bracket = line.text.find('[');
        if (bracket == std::string::npos) return;
        size_t end = line.text.rfind("_bits", bracket);
        if (end != std::string::npos) {
            end += 5;
        } else {
            end = bracket;
            while (end > 0 && line.text[end - 1] == ' ') --end;
        }
        constexpr std::string_view kNotName = " []{}()=;,*&";
        size_t start = end;
        while (start > 0 && kNotName.find(line.text[start - 1]) == std::string_view::npos) --start;
        if (start == end) return;
        header.otherArray.emplace(line.place.line, line.text.substr(start, end - start));
    }

    void endedInHeader(const Header& header) {
        const Place last = lastPlace();
        if (!header.prefix) {
            endedAt(last, "the text ends without a '#define NAME_width VALUE' line");
            return;
        }
        const std::string& prefix = *header.prefix;
        if (header.otherArray) {
            const uint64_t line = header.otherArray->first;
            const std::string& name = header.otherArray->second;
            std::string words = "the array is named " + name + ", but the ";
            const std::string first = header.firstName;
            // A hot spot defined first gives the prefix t_x for the array t_bits.
            const bool hotSpot = (first.ends_with("_x_hot") || first.ends_with("_y_hot")) &&
                                 name == first.substr(0, first.size() - 6) + "_bits";
            const auto& later = header.laterPrefixes;
            const bool laterOne =
                std::any_of(later.begin(), later.end(),
                            [&](const std::string& p) { return name == p + "_bits"; });
            if (hotSpot) {
                words += "first define, " + first + " on line " + number(header.firstLine) +
                         ", names " + prefix +
                         ": the hot-spot defines must follow the width and height";
            } else if (!later.empty()) {
                words += "first define, " + first + " on line " + number(header.firstLine) +
                         ", names " + prefix +
                         (laterOne ? ", and only the first define counts" : "");
            } else {
                words += "defines name " + prefix;
            }
            breakAt(FLT_ERR_TEXT, line, 0, std::move(words));
            return;
        }
        if (header.keyOnDefineLine) {
            breakAt(FLT_ERR_TEXT, *header.keyOnDefineLine, 0,
                    prefix +
                        "_bits stands on a line with '#define', which makes it a define, "
                        "not the array's declaration");
            return;
        }
        endedAt(last, "the text ends without the array " + prefix + "_bits that the defines name");
    }

    bool takeDeclaration(Header& header, Line& line, size_t found, const std::string& key) {
        const uint64_t declaration = line.place.line;
        // Only the words before the array's name say what an element is.
        const std::string words = line.text.substr(0, found);
        if (words.find("short") != std::string::npos) {
            header.isChar = false;
        } else if (words.find("char") != std::string::npos) {
            header.isChar = true;
        } else {
            const std::string type = inQuotes(words);
            breakAt(FLT_ERR_FORMAT, declaration, 0,
                    type == "''" ? "no element type before " + key + ": neither char nor short"
                                 : type + " before " + key + " names neither char nor short");
            return false;
        }
        size_t brace = line.text.find('{');
        while (brace == std::string::npos) {
            const Read got = readOne(line.next, line);
            if (got == Read::broken) return false;
            if (got == Read::ended) {
                endedAt(lastPlace(), "the text ends before the '{' of " + key +
                                         ", declared on line " + number(declaration));
                return false;
            }
            brace = line.text.find('{');
        }
        header.dataOffset = line.start + brace + 1;
        header.brace = line.place;
        return sizeHolds("width", header.width, key, declaration) &&
               sizeHolds("height", header.height, key, declaration);
    }

    bool sizeHolds(const std::string& what, const Size& size, const std::string& key,
                   uint64_t declaration) {
        if (!size.last) {
            const std::string prefix = key.substr(0, key.size() - 5);
            breakAt(FLT_ERR_FORMAT, declaration, 0,
                    "no " + what + " is defined before " + key + " ('#define " + prefix + "_" +
                        what + " VALUE')");
            return false;
        }
        const Define& d = *size.last;
        if (d.value > 0) return true;
        std::string words = "the " + what + " is " + std::to_string(d.value);
        if (d.token != std::to_string(d.value)) words += " (from " + inQuotes(d.token) + ")";
        breakAt(FLT_ERR_FORMAT, d.line, 0, words + "; it must be above 0");
        return false;
    }

    void noteSkip(const Line& line, size_t from, size_t to, bool afterValue, bool toComma) {
        if (skip_ || closed_) return;
        std::string_view text = std::string_view(line.text).substr(from, to - from);
        // What follows the closing brace is no lost value.
        if (const size_t brace = text.find('}'); brace != std::string_view::npos) {
            closed_ = true;
            text = text.substr(0, brace);
        }
        if (std::none_of(text.begin(), text.end(), isDigit)) return;
        while (from < to && line.text[from] == ' ') ++from;
        skip_ = Skip{line.place.line, line.columnOf(from), inQuotes(text), afterValue, toComma};
    }

    void readValues(const Header& header) {
        const int32_t width = header.width.last->value;
        const int32_t height = header.height.last->value;
        const uint32_t rowBytes = (static_cast<uint32_t>(width) + 7u) / 8u;
        const uint32_t step = header.isChar ? 1u : 2u;
        uint64_t at = header.dataOffset;
        Line line;
        std::optional<std::pair<uint64_t, uint64_t>> lastValue;  // line, column
        for (int32_t row = 0; row < height; ++row) {
            bool wantLine = true;
            bool commaFound = false;
            size_t cursor = 0;
            uint32_t values = 0;
            for (uint32_t index = 0; index < rowBytes;) {
                if (wantLine) {
                    const Read got = read(at, line);
                    if (got == Read::broken) return;
                    if (got == Read::ended) {
                        const auto place =
                            lastValue.value_or(std::pair{header.brace.line, uint64_t{0}});
                        valuesEnded(header, place.first, row, values, (rowBytes + step - 1) / step);
                        return;
                    }
                    at = line.next;
                    cursor = 0;
                    wantLine = false;
                }
                const Number value = parseNumber(line.text, cursor);
                const size_t comma = line.text.find(',', value.end);
                commaFound = comma != std::string::npos;
                const size_t stop = commaFound ? comma : line.text.size();
                if (!value.found) {
                    // Words, braces and other text are skipped up to the next comma.
                    noteSkip(line, cursor, stop, false, commaFound);
                    if (commaFound) {
                        cursor = comma + 1;
                    } else {
                        wantLine = true;
                    }
                    continue;
                }
                size_t first = cursor;
                while (first < value.end && isSpace(line.text[first])) ++first;
                lastValue.emplace(line.place.line, line.columnOf(first));
                noteSkip(line, value.end, stop, true, commaFound);
                if (commaFound) {
                    cursor = comma + 1;
                } else if (index < rowBytes - 1) {
                    wantLine = true;
                }
                index += step;
                ++values;
            }
            // The rest of the line belongs to the next row.
            if (commaFound) at = line.start + cursor;
        }
    }

    void valuesEnded(const Header& header, uint64_t line, int32_t rows, uint32_t values,
                     uint32_t perRow) {
        std::string words = "the values end after " + std::to_string(rows) + " of " +
                            std::to_string(header.height.last->value) + " rows";
        if (values > 0) {
            words += ", and " + number(values) + " of the " + number(perRow) + " values of row " +
                     number(static_cast<uint64_t>(rows) + 1);
        }
        words += sizeHint("width", header.width);
        words += sizeHint("height", header.height);
        if (skip_) {
            words += "; from line " + number(skip_->line) + ", column " + number(skip_->column) +
                     ", " + skip_->text + " was skipped: ";
            if (skip_->afterValue) {
                words += "what follows a value is skipped to the next comma";
            } else {
                words += "text that is not a number is skipped to the next comma";
            }
            if (!skip_->toComma) words += ", and none follows it on its line";
        }
        breakAt(FLT_ERR_TEXT, line, 0, std::move(words));
    }

    static std::string sizeHint(const std::string& what, const Size& size) {
        if (size.count < 2 || size.first->value == size.last->value) return {};
        const Define& d = *size.last;
        return "; the " + what + " is " + std::to_string(d.value) + ", from the #define " +
               (d.inText ? "inside other text " : "") + "on line " + number(d.line) +
               (d.inText ? " (one in a comment counts too)" : "") + ", not the " +
               std::to_string(size.first->value) + " of line " + number(size.first->line);
    }

    Text text_;
    XbmStep step_;
    Place here_;  // of herePos_, where the last read began
    uint64_t herePos_ = 0;
    Place previous_;  // of the read before it
    uint64_t previousPos_ = 0;
    bool inValues_ = false;
    std::optional<Skip> skip_;
    bool closed_ = false;  // a '}' was skipped among the values
    XbmBreak found_;
};

}  // namespace

std::string XbmBreak::text() const {
    if (code == FLT_SUCCESS) return {};
    if (line == 0) return words;
    std::string where = "line " + number(line);
    if (column != 0) where += ", column " + number(column);
    return where + ": " + words;
}

XbmBreak findXbmBreak(const TextSource& source, XbmStep step) { return Walk(source, step).run(); }

XbmBreak findXbmBreak(std::string_view text, XbmStep step) {
    const TextSource source = [text](char* into, size_t most) mutable {
        const size_t count = std::min(most, text.size());
        std::copy_n(text.data(), count, into);
        text.remove_prefix(count);
        return count;
    };
    return findXbmBreak(source, step);
}

xbmhost::Status explainXbmRefusal(const std::string& path, xbmhost::Status status,
                                  XbmStep step) noexcept {
    if (status.code != FLT_ERR_FORMAT && status.code != FLT_ERR_TEXT) return status;
    try {
        // Other words than the code's own are the host's, for a refusal of its own.
        const std::string words = xbmhost::resultWords(status.code);
        const std::string name = " (" + xbmhost::resultName(status.code) + ")";
        if (status.message != words || !words.ends_with(name)) return status;
        platform::File file = platform::openForReading(path);
        if (!file) return status;
        std::FILE* stream = file.get();
        const XbmBreak found = findXbmBreak(
            [stream](char* into, size_t most) { return std::fread(into, 1, most, stream); }, step);
        // A read error looks like the end of the text, and would be told as one.
        if (std::ferror(stream) != 0) return status;
        if (found.code != status.code || (step == XbmStep::probe && found.inValues)) return status;
        status.message = found.text() + " (" + xbmhost::resultName(status.code) + ": " +
                         words.substr(0, words.size() - name.size()) + ")";
        return status;
    } catch (...) {
        return status;
    }
}

}  // namespace xbmcli
