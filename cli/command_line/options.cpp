/*
 * Holds the commands and their options in one table that serves both the help text and the parser,
 * so an option's printed spelling is also its grammar. parse turns the spellings of one command
 * into rules, walks the arguments once and stores values as text under the option's long name.
 * Commands then fetch them through value, integer and bytes, which is where numbers and sizes are
 * checked. Mistakes in either stage are thrown as UsageError, which run() turns into a usage
 * message.
 */
#include "command_line/options.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "command_line/format_help.h"
#include "xbmbase/checked.h"

namespace xbmcli {
namespace {

// Kept out of the commands' own option lists: parse tests for it by itself, in every command.
const OptionHelp kHelp = {"-h, --help",
                          "Print help and exit. 'xbm COMMAND --help' prints a command's help."};
const OptionHelp kVersion = {"--version", "Print the version and exit."};
// Copies the two entries above, so they must be defined first: objects in one source file are
// initialised from top to bottom.
const std::vector<OptionHelp> kProgramOptions = {kHelp, kVersion};
// Shared by convert and view, and copied into the table below, so it has to stand before it. The
// text is composed during initialisation and lives in a static string.
const OptionHelp kMaxMemory = {"--max-memory SIZE", maxMemoryText()};

// Each entry gives the name, the synopsis lines, the summary, the paragraphs of the description
// and the options. The first string of an option is read by ruleOf and has to keep its form:
// spellings parted by a comma and a space, each followed by a blank and a placeholder if it takes
// a value. Defaults and ranges named in the texts are words only; nothing in this file ties them
// to what the commands pass to integer or bytes, so both must be changed together.
const std::vector<CommandHelp> kCommands = {
    {"info",
     {"info [--json] FILE..."},
     "print what image files hold",
     {"Prints one line per FILE (\"-\" for standard input) with the same facts for every "
      "format: the format, width and height in pixels, colour type (such as grey, rgb, rgba, "
      "indexed, bilevel or cmyk) and bits per pixel; for XBM the memory its pixels take as the "
      "module reports it, and its hot spot when it has one (x_hot and y_hot, or the module's own "
      "x_pos and y_pos); the frames of a GIF and the pages of a TIFF. Only the headers are read, "
      "never the pixels, so a file is described whatever its size. Otherwise the line gives "
      "the reason the file cannot be read: a file of no format xbm reads is \"not an image file "
      "xbm reads\", and text that begins as XBM does (\"#define\" after white space and "
      "comments) or is named .xbm gets the line and column where the module refused it, with "
      "the result code's name. Names and header text are shown with control characters and "
      "bytes that are not UTF-8 as \\xNN. The exit status is 1 when any file was refused."},
     {{"--json",
       "Print one JSON object per line and file instead: name, result (\"ok\" or \"error\"), "
       "format, width, height, colourType and bitsPerPixel, and where the file has them "
       "memorySize (XBM), frames (GIF), pages (TIFF) and hotSpot (an object of x, y and the "
       "defines, \"x_hot/y_hot\" or \"x_pos/y_pos\"); or format where it is known, code and "
       "codeName where the module refused the file, and message."}}},
    {"convert",
     {"convert [OPTIONS] IN OUT", "convert --to FORMAT --out-dir DIR [OPTIONS] FILE|FOLDER..."},
     convertSummary(),
     {convertFormatsParagraph(),
      "Grey and colour pixels become black when their grey level (luma 299/587/114) is below "
      "the threshold; transparent pixels count as white. XBM files always have 1 for black, PNG "
      "output is "
      "one-bit greyscale.",
      "The picture may be prepared on its way, in this order: turned upright as its file's "
      "Orientation tag says (unless --no-auto-orient), laid on the --background, "
      "resized (--resize), padded or cropped (--extent), turned and mirrored (--rotate, --flip, "
      "--flop), its tone changed (--normalize, then --gamma, then --brightness and --contrast), "
      "made one bit by the threshold (a level, or auto) or a --dither, inverted (--invert); "
      "--scale then enlarges the result. Resizing and dithering work on linear light, not on the "
      "stored values, so that a fine pattern and its average give out the same light: a dither's "
      "share of white pixels is the light of the area. The tone options work on the stored grey "
      "levels (sRGB-encoded, 0 to 255), as ImageMagick's do, after the resize and before the "
      "threshold or the dither, which then renders the toned levels' light. "
      "With any of these options every format is read "
      "as 8-bit samples (16-bit ones rounded) and an XBM file as black and white pixels; "
      "without them a file converts exactly as it always has, turned upright where its "
      "Orientation tag asks (the threshold applied first, then the bits turned).",
      "With --out-dir, each FILE is converted into DIR under its own name with the format's "
      "extension, and with -r each FOLDER's files too, keeping their paths relative to the "
      "FOLDER. Files are converted in parallel, one file per task, each prepared alike. A file "
      "that fails is reported on standard error with its reason and does not stop the others; "
      "a file of no format xbm reads (unless named .xbm) is skipped, and listed only with -v. "
      "A summary line on standard output counts converted, failed and skipped files; the exit "
      "status is 1 when any failed. A batch that finds nothing to convert says so and exits "
      "with status 1 too, as a converter given no image fails: a script that expected pictures "
      "learns that there were none. "
      "While files are converted, standard error shows files done, bytes, rate and time left "
      "on one line, when it is a terminal.",
      "IN may be - for standard input, and OUT - for standard output (--to is then needed). "
      "A link as OUT is written through: the file it leads to is replaced where it is, and "
      "the link stays. A FIFO, a character device, a socket or the name of a descriptor "
      "(/dev/stdout, /dev/fd/N) is written into as it is. A replaced file is a new file "
      "with the old one's permissions, owner and group (never its set-user-ID or "
      "set-group-ID bit); other hard links to the old one keep the old content. A "
      "write-protected file is replaced only with --force."},
     {{"--to FORMAT", toText()},
      {"--threshold N",
       "The grey level, 0 to 256, below which a pixel is black (default 128: half grey), or "
       "auto: Otsu's level, which splits the histogram of the prepared and toned picture into "
       "the two classes of levels furthest apart (for a scan of text, the ink and the paper). "
       "Auto gathers the picture at a byte a pixel under the memory budget. Not with --dither."},
      {"--no-auto-orient",
       "Keep the rows in the order the file stores them. Without it a picture is first turned "
       "and mirrored as its Orientation tag says it is seen (a JPEG's EXIF Orientation, in "
       "its APP1 segment, and a TIFF's Orientation tag; 2 to 8, as a camera held on its side "
       "writes 6 or 8), before every other step, so that it comes out upright as viewers show "
       "it; a value outside 1 to 8 is ignored. A turn or a top-to-bottom mirror gathers the "
       "picture at a byte a pixel under the memory budget (at most one gather where nothing "
       "comes between it and --rotate, --flip and --flop); xbm info shows the sides as stored."},
      {"--background COLOUR",
       "What transparent pixels are laid on, and what --extent pads with: white (the default), "
       "black or #rrggbb."},
      {"--resize GEOMETRY", resizeText()},
      {"--extent WxH",
       "Pad with the background, or crop, around the centre to exactly W x H pixels."},
      {"--rotate DEGREES",
       "Turn the picture 90, 180 or 270 degrees clockwise, or -90, -180 or -270: as many "
       "anticlockwise."},
      {"--flip", "Mirror the picture top to bottom (after --rotate)."},
      {"--flop", "Mirror the picture left to right (after --rotate)."},
      {"--normalize",
       "Stretch the levels so that the darkest 0.5 % of the pixels become black and the "
       "lightest 0.5 % white, the levels between spread linearly over the stored scale: a dull "
       "or dark photo gets its whole range. Gathers the picture at a byte a pixel under the "
       "memory budget, for its histogram."},
      {"--gamma G",
       "Raise each stored level, from 0 to 1, to the power 1/G (0.1 to 10): above 1 lightens the "
       "mid-tones and keeps black and white, below 1 darkens them; as ImageMagick's -gamma."},
      {"--brightness N",
       "Add N % of white to every stored level (-100 to 100), as ImageMagick's "
       "-brightness-contrast Nx0."},
      {"--contrast N",
       "Steepen (N from 1 to 99) or flatten (-1 to -100, all mid-grey at -100) the levels about "
       "mid-grey, the slope's angle 45 degrees times (1 + N/100); with --brightness B as "
       "ImageMagick's -brightness-contrast BxN."},
      {"--dither METHOD",
       "Make the picture one bit by dithering instead of the threshold: floyd-steinberg or "
       "atkinson (error diffusion, every other row right to left; Atkinson passes on only 3/4 of "
       "the error, keeping more contrast), ordered (an 8 x 8 Bayer pattern), or none (the "
       "threshold)."},
      {"--invert", "Swap black and white, after everything else but --scale."},
      {"--scale N", "Enlarge each pixel to N x N pixels (default 1)."},
      {"--plain", "Write PBM, PGM and PPM as text (P1, P2, P3) instead of binary (P4, P5, P6)."},
      {"--allow-truncated",
       "Convert a file that is damaged or cut short, where its reader can go on, as the "
       "decoder makes of it, and say what was wrong as a warning on standard error (the exit "
       "status stays 0), instead of failing: a JPEG whose data libjpeg finds corrupt or ending "
       "early (it fills in what is missing) or a progressive one whose file is too small for "
       "the blocks its header declares, and so a TIFF's JPEG-compressed strips, a PNG whose "
       "rows are whole but whose end is not "
       "(it stops before its IEND chunk, or the checksum of its last image data chunk or of a "
       "critical chunk after it is wrong). A PNG whose image data is damaged or ends before its "
       "last row fails whatever this says, and so does a file of another format (or another "
       "TIFF compression) cut short. A damaged ancillary PNG chunk (text and the like) is "
       "skipped either way."},
      {"--out-dir DIR", "Convert the files given into DIR, created when missing."},
      {"-r, --recursive", "Convert the files in folders given, and in their subfolders."},
      {"-j N, --jobs N", "Convert N files at a time (default: one per processor)."},
      {"-q, --quiet",
       "With --out-dir, print only the files that fail and the summary: no "
       "progress line."},
      {"-v, --verbose", "With --out-dir, list the files skipped too, with the reason."},
      kMaxMemory,
      {"--layout LAYOUT",
       "How XBM text is laid out: module (the default), the filter module's own text, as a "
       "host that saves through the module gets it; x11, the layout of X11's own bitmaps, which "
       "libX11, netpbm, gdk-pixbuf, ImageMagick and Pillow all open; firmware (the default for "
       "an OUT named .h), as x11 with a const array in program memory (static const unsigned "
       "char ID_bits[] PROGMEM), for u8g2, Adafruit GFX and e-paper libraries. The x11 and "
       "firmware layouts keep an XBM input's hot spot; the module's writes none, and a hot spot "
       "dropped so is said on standard error."},
      {"--attribute TEXT",
       "With --layout firmware, what follows the array's name: PROGMEM by default, "
       "U8X8_PROGMEM for u8g2, '' for nothing. Letters, digits, _, blanks, parentheses, commas, "
       "dots and double quotes."},
      {"--hotspot X,Y",
       "With --layout x11 or firmware, write the hot spot X,Y (x_hot and y_hot), in the pixels "
       "of the picture written; refused outside it. Without it an XBM input's hot spot is "
       "kept, moved by --resize, --extent, --rotate, --flip, --flop and --scale as the pixel "
       "under it is (dropped, with a warning, when --extent crops it off)."},
      {"--name ID",
       "Name the XBM identifiers ID_width, ID_height and ID_bits, instead of after OUT's "
       "name without its extension (logo.xbm gives logo_width; image on standard output). "
       "Either way the name is made a C identifier: a byte that cannot stand in one becomes "
       "_, a leading digit gets a _ in front (9lives gives _9lives), and a name with nothing "
       "left becomes image."},
      {"--force", "Replace write-protected files too."}}},
    {"view",
     {"view [--cells CELLS] [--width N] [--height N] [OPTIONS] FILE"},
     "show an image in the terminal",
     {"Draws FILE, of any format xbm reads (- for standard input), black on white, in "
      "character cells of dots: braille (2 x 4 dots a cell) when the character set of the "
      "locale is UTF-8, otherwise ASCII; --cells chooses. An image that fits the terminal (or N "
      "columns and lines) is drawn pixel for pixel, a dot a pixel; a larger one is shrunk by the "
      "smallest whole factor that fits it. Colours are set only when standard output is a "
      "terminal. A picture is turned upright as its Orientation tag says, as convert "
      "turns it.",
      "Shrunk, a dot stands for the square of pixels it covers. A picture counts as dithered "
      "(or noisy) when the share of its black pixels and the share of its white pixels that lie "
      "on no line (with no two neighbours of their colour on opposite sides of them, across a "
      "row, a column or a diagonal) add up to 3/4 or more: then a dot takes the share of black "
      "of its pixels, and an 8 x 8 Bayer pattern draws that share, so that a grey stays the "
      "same grey. Any other picture is a line drawing (a chart, a logo, text): a dot is ink "
      "when it holds a pixel of a line of ink one or two pixels across, so that no such line "
      "is lost whatever else the picture holds, and is otherwise black when at least half its "
      "pixels are. The ink is the colour whose pixels lie in such thin lines at least twice as "
      "often as the other's, or else the less common colour, so that white lines on black "
      "stay too."},
     {{"--width N", "Draw at most N columns wide (default: the terminal's width, or 80)."},
      {"--height N",
       "Draw at most N lines high (default: the terminal's height less one line when "
       "standard output is a terminal, otherwise no limit)."},
      {"--cells CELLS",
       "braille: 2 x 4 dots a character (U+2800 to U+28FF), the default in a UTF-8 locale; "
       "half: Unicode half blocks, 1 x 2 a character, solid where the picture is; ascii: 1 x 2 "
       "as well, '#' for a whole cell, '\"' for its upper half and ',' for its lower half, the "
       "default in any other locale."},
      {"--invert",
       "For light text on a dark ground: draw the white pixels as dots and the black ones "
       "as blank (with colours, white on black)."},
      {"--threshold N", "As for convert, a level only (default 128)."},
      {"--allow-truncated",
       "As for convert: draw a damaged or cut-short JPEG, PNG or TIFF file as its decoder makes "
       "of it, with a warning."},
      {"--no-auto-orient", "As for convert: the rows in the order the file stores them."},
      kMaxMemory}},
    {"help", {"help [COMMAND]"}, "print help for xbm or one of its commands", {}, {}},
};

// What the parser reads from an option's names.
struct Rule {
    // A view into the option's own names text, so a Rule must not outlive the OptionHelp it was
    // made from.
    std::string_view name;  // the long name, without dashes
    char letter = 0;        // 0 when it has none
    // Decides whether the parser may consume the following argument.
    bool takesValue = false;
};

// Takes the names text apart, one spelling a turn. '-j N, --jobs N' is cut at index 4: '-j N' has
// a blank, so it takes a value, and leaves the letter j; the rest, '--jobs N', leaves the name
// jobs. '--json' has no blank and no letter, so it is a plain flag with letter 0.
Rule ruleOf(const OptionHelp& option) {
    Rule rule;
    std::string_view names = option.names;
    while (!names.empty()) {
        // The separator is a comma with a blank after it, so the bare comma in '--hotspot X,Y'
        // does not split that option in two.
        const size_t comma = names.find(", ");
        std::string_view spelling = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
        const size_t space = spelling.find(' ');
        // Set anew for each spelling, so the last one decides: an option with a short and a long
        // form must show its placeholder after the long one too.
        rule.takesValue = space != std::string_view::npos;
        spelling = spelling.substr(0, space);
        if (spelling.starts_with("--")) {
            rule.name = spelling.substr(2);
        } else if (spelling.size() == 2 && spelling[0] == '-') {
            rule.letter = spelling[1];
        }
    }
    return rule;
}

}  // namespace

const std::vector<CommandHelp>& commands() { return kCommands; }

// Compares whole names, with case, and returns nullptr for an unknown or empty one. The pointer
// leads into the constant table, so callers may keep it and need not free it.
const CommandHelp* findCommand(std::string_view name) {
    for (const CommandHelp& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

const OptionHelp& helpOption() { return kHelp; }
const OptionHelp& versionOption() { return kVersion; }
const std::vector<OptionHelp>& programOptions() { return kProgramOptions; }

// Matches one complete argument against either spelling. '--help=x' does not match --help, nor
// does a group of letters such as '-hv' match -h.
bool isOption(const OptionHelp& option, std::string_view arg) {
    const Rule rule = ruleOf(option);
    if (arg.starts_with("--")) return arg.substr(2) == rule.name;
    // Without the test for 0, an option that has no letter could match a dash followed by a zero
    // byte.
    return rule.letter != 0 && arg.size() == 2 && arg[0] == '-' && arg[1] == rule.letter;
}

// Takes the long name without dashes, even when the user typed the letter. nullptr means the
// option was not given; a flag that was given yields an empty string, so test the pointer and not
// the text. The pointer leads into this Parsed and is good only while its entry exists.
const std::string* Parsed::value(const char* name) const {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

// Parses the stored text as decimal and accepts it only if all of it was used and it lies within
// min and max, both included. With 0 and 256, '256' passes, while '257', '12x', '+5' and an empty
// value throw.
int32_t Parsed::integer(const char* name, int32_t fallback, int32_t min, int32_t max) const {
    const std::string* text = value(name);
    // The fallback is returned as it is, without a range check, so a caller can pass a value
    // outside the range to tell that the option was absent.
    if (text == nullptr) return fallback;
    int32_t number = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, number);
    // ec covers text that starts with no number and numbers too large for int32_t; ptr short of
    // end means characters were left over, which from_chars alone does not count as an error.
    if (ec != std::errc{} || ptr != end || number < min || number > max) {
        throw UsageError("--" + std::string(name) + " takes a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max) + ", not '" + *text +
                         "'");
    }
    return number;
}

// Reads a whole number with at most one unit letter after it, in either case, each unit being 1024
// times the one before. '512K' gives 512 x 1024 = 524288 and '2g' gives 2 x 2^30 = 2147483648. A
// size that was given is at least 1; the fallback is passed through unchecked, so it may be 0.
uint64_t Parsed::bytes(const char* name, uint64_t fallback) const {
    const std::string* text = value(name);
    if (text == nullptr) return fallback;
    uint64_t number = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, number);
    // Stays empty for whatever cannot be a size, so that one test at the end can refuse all of it
    // with the same message.
    std::optional<uint64_t> size;
    // Zero is refused here by leaving size empty. A minus sign fails as well, because from_chars
    // does not accept one for an unsigned type.
    if (ec == std::errc{} && number != 0) {
        size = number;
        // Only a single character after the digits is tried as a unit. For '4KB' two are left, ptr
        // stays before end, and the check below throws although size holds 4.
        if (ptr != end && ptr + 1 == end) {
            static constexpr std::string_view kUnits = "KMGT";
            // The cast to unsigned char matters: toupper has undefined behaviour for the negative
            // values a plain char can take with bytes above 127.
            const size_t unit =
                kUnits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(*ptr))));
            // The position in kUnits sets the shift: K is 0 and gives 2^10, T is 3 and gives 2^40.
            // The multiplication is a checked one because a short text can exceed 64 bits:
            // 16777216T is 2^24 x 2^40 = 2^64, one more than uint64_t holds.
            size = unit == std::string_view::npos
                       ? std::nullopt
                       : xbmbase::checkedMul(number, uint64_t{1} << (10 * (unit + 1)));
            // Steps over the letter even when it is no unit; size is empty then, and that alone
            // makes the check below throw.
            ++ptr;
        }
    }
    if (!size || ptr != end) {
        throw UsageError("--" + std::string(name) +
                         " takes a size: a whole number of bytes from 1, or of K, M, G or T "
                         "(KiB to TiB), not '" +
                         *text + "'");
    }
    return *size;
}

// Splits the arguments from index from onwards into options and positional ones, by the given
// command's options only. It checks spelling, repetition and whether a value is present, but
// neither what the values mean nor how many positional arguments there are; that is left to the
// command. Options and files may be mixed in any order, since a positional argument does not end
// the options.
Parsed parse(const std::vector<std::string>& args, size_t from, const CommandHelp& command) {
    // The rules hold views into command.options, which must stay in place during the call. What
    // goes into parsed is copied, so the result does not depend on them.
    std::vector<Rule> rules;
    for (const OptionHelp& option : command.options) rules.push_back(ruleOf(option));
    Parsed parsed;
    // No option counts or collects: a second one would silently override the first, so that
    // `--rotate 90 --rotate 180` turned once, and a script's mistake went unseen.
    const auto keep = [&](const Rule& rule, const std::string& shown, std::string value) {
        // emplace leaves an existing entry alone, so at still holds the first value for the
        // message. The key is the long name, so '-j 4 --jobs 8' counts as a repetition as well and
        // is reported as --jobs given twice ('4', then '8'). The value is copied, not moved,
        // because the message below still needs it.
        const auto [at, added] = parsed.values.emplace(std::string(rule.name), value);
        if (added) return;
        // A flag is stored with an empty value, so there are no two values worth showing.
        if (!rule.takesValue) throw UsageError("option " + shown + " is given twice; give it once");
        throw UsageError("option " + shown + " is given twice ('" + at->second + "', then '" +
                         value + "'); give it once");
    };
    // Settles where an option's value comes from: the text attached to it, or else the next
    // argument. The index is taken by reference so that an argument used as a value is skipped by
    // the main loop and not read again as a file or an option.
    const auto take = [&](const Rule& rule, const std::string& shown,
                          std::optional<std::string> inline_, size_t& i) {
        if (!rule.takesValue) {
            // Tests whether a value is attached, not whether it has any text, so '--json=' is
            // refused just like '--json=1'.
            if (inline_) throw UsageError("option " + shown + " takes no value");
            keep(rule, shown, "");
            return;
        }
        if (!inline_) {
            if (i + 1 >= args.size()) throw UsageError("option " + shown + " needs a value");
            // The next argument is taken whatever it looks like. That is what lets '--rotate -90'
            // work, and it also means that '--name --force' uses '--force' as the name.
            inline_ = args[++i];
        }
        keep(rule, shown, *inline_);
    };
    bool optionsEnded = false;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone '-' is shorter than two characters and so counts as positional, which is how it
        // reaches the commands as standard input or output. An empty argument is positional too.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        // Ends the options and is itself dropped, so that a file whose name begins with a dash can
        // be given. A second '--' is caught by the test above and kept as positional.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Has to come before the lookup, as the rules do not contain help and would refuse it.
        // Parsing goes on afterwards, so a wrong option later in the line still throws and hides
        // the help. Repeating it is harmless, because it does not pass through keep.
        if (isOption(kHelp, arg)) {
            parsed.help = true;
            continue;
        }
        if (arg[1] == '-') {
            // Only the first equals sign separates: '--name=a=b' has it at index 6, so the name is
            // the 4 characters from index 2, 'name', and the value is 'a=b'. Without one, the
            // value stays unset and take looks at the next argument.
            const size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::optional<std::string> inline_;
            if (equals != std::string::npos) inline_ = arg.substr(equals + 1);
            const Rule* rule = nullptr;
            for (const Rule& r : rules) {
                // Whole names only: a shortened form such as '--thresh' finds no rule and is
                // reported as unknown.
                if (name == r.name) rule = &r;
            }
            if (rule == nullptr) throw UsageError("unknown option --" + name);
            take(*rule, "--" + name, inline_, i);
            continue;
        }
        // Short options, possibly grouped (-rq) or with the value attached (-j4).
        for (size_t k = 1; k < arg.size(); ++k) {
            // Looks up each letter of the group in turn. '-rq' sets two flags; '-rj4' sets r and
            // then gives j the value 4.
            const Rule* rule = nullptr;
            for (const Rule& r : rules) {
                if (r.letter != 0 && r.letter == arg[k]) rule = &r;
            }
            if (rule == nullptr) throw UsageError(std::string("unknown option -") + arg[k]);
            std::optional<std::string> inline_;
            // For an option with a value, whatever follows its letter is that value, taken as
            // written: '-j=4' passes on '=4', equals sign included. When the letter is the last
            // one, nothing is attached and take uses the next argument.
            if (rule->takesValue && k + 1 < arg.size()) inline_ = arg.substr(k + 1);
            take(*rule, std::string("-") + arg[k], inline_, i);
            // The rest of the argument was the value; going on would read its characters as
            // further options.
            if (rule->takesValue) break;
        }
    }
    return parsed;
}

}  // namespace xbmcli
