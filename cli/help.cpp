#include "help.h"

#include <cctype>

namespace xbmcli {
namespace {

constexpr const char* kTitle = "convert, view and inspect X BitMap (XBM) images";

const std::vector<const char*> kDescription = {
    "xbm reads and writes XBM files through the XBM filter module (libxbmfilter.so), and "
    "converts between XBM, PBM/PGM/PPM and PNG.",
    "Conversions stream: they hold about one row of the image, not the whole picture (an "
    "interlaced PNG file is gathered whole, at one bit per pixel). An output file appears only "
    "when its conversion succeeded: it is written under a scratch name beside the target and "
    "renamed into place, so an existing file is never left half-written.",
};

const std::vector<OptionHelp> kGlobalOptions = {
    {"-h, --help", "Print help and exit. 'xbm COMMAND --help' prints a command's help."},
    {"--version", "Print the version and exit."},
};

const std::vector<OptionHelp> kExitStatus = {
    {"0", "Every file was read, converted or shown."},
    {"1", "A file could not be read, converted or written (in a batch: any file failed)."},
    {"2", "The command line is wrong."},
};

const std::vector<OptionHelp> kEnvironment = {
    {"XBM_FILTER_MODULE",
     "The filter module to load, instead of libxbmfilter.so beside the program or in "
     "../lib/xbmfilter/ relative to the program's folder."},
    {"NO_COLOR", "When set, 'xbm view' draws without colours even on a terminal."},
};

const std::vector<const char*> kExamples = {
    "xbm info samples/*.xbm",
    "xbm info --json samples/smiley.xbm",
    "xbm convert samples/smiley.xbm smiley.png",
    "xbm convert --scale 4 samples/smiley.xbm smiley-big.png",
    "xbm convert --threshold 100 photo.png photo.xbm",
    "xbm convert --plain samples/checker.xbm checker.pbm",
    "xbm convert --to png --out-dir out -r icons/",
    "xbm view samples/smiley.xbm",
};

const std::vector<CommandHelp> kCommands = {
    {"info",
     {"info [--json] FILE..."},
     "print what XBM files hold",
     {"Probes each FILE through the module and prints one line per file: its width and height "
      "in pixels, its bits per pixel and the memory its pixels take, or the reason the module "
      "refused it, with the result code's name. The exit status is 1 when any file was refused."},
     {{"--json",
       "Print one JSON object per line and file instead: name, result (\"ok\" or \"error\"), "
       "and width, height, bitsPerPixel and memorySize, or code, codeName and message."}}},
    {"convert",
     {"convert [OPTIONS] IN OUT", "convert --to FORMAT --out-dir DIR [OPTIONS] FILE|FOLDER..."},
     "convert between XBM, PBM/PGM/PPM and PNG",
     {"Converts IN to OUT. The input's format is recognised by its content: PNG (any colour "
      "type and depth, interlaced or not), PNM (P1 to P6, any maxval up to 65535) or XBM. The "
      "output's format follows OUT's extension (.xbm, .png, .pbm, .pnm, .pgm, .ppm) unless "
      "--to names it.",
      "Grey and colour pixels become black when their grey level is below the threshold; "
      "transparent PNG pixels count as white. XBM files always have 1 for black, PNG output is "
      "one-bit greyscale.",
      "With --out-dir, each FILE is converted into DIR under its own name with the format's "
      "extension, and with -r each FOLDER's files too, keeping their paths relative to the "
      "FOLDER. Files are converted in parallel, one file per task. A file that fails is "
      "reported on standard error with its reason and does not stop the others; a file of no "
      "format xbm reads (unless named .xbm) is skipped. A summary line on standard output "
      "counts converted, failed and skipped files; the exit status is 1 when any failed. "
      "While files are converted, standard error shows files done, bytes, rate and time left "
      "on one line, when it is a terminal."},
     {{"--to FORMAT", "The output format: xbm, png, pbm (or pnm), pgm or ppm. Needed with --out-dir."},
      {"--threshold N", "The grey level, 0 to 256, below which a pixel is black (default 128: half grey)."},
      {"--scale N", "Enlarge each pixel to N x N pixels (default 1)."},
      {"--plain", "Write PBM, PGM and PPM as text (P1, P2, P3) instead of binary (P4, P5, P6)."},
      {"--out-dir DIR", "Convert the files given into DIR, created when missing."},
      {"-r, --recursive", "Convert the files in folders given, and in their subfolders."},
      {"-j N, --jobs N", "Convert N files at a time (default: one per processor)."},
      {"-q, --quiet", "Show no progress line."}}},
    {"view",
     {"view [--width N] [--threshold N] FILE"},
     "show an image in the terminal",
     {"Draws FILE, of any format xbm reads, with Unicode half blocks: two pixel rows to a "
      "character cell, black on white. An image wider than the terminal (or N columns) is "
      "scaled down by a whole factor, and a cell half is black when at least half of its "
      "pixels are. Colours are set only when standard output is a terminal."},
     {{"--width N", "Draw at most N columns wide (default: the terminal's width, or 80)."},
      {"--threshold N", "As for convert (default 128)."}}},
    {"help", {"help [COMMAND]"}, "print help for xbm or one of its commands", {}, {}},
};

constexpr size_t kWidth = 79;

// Words filled into lines of at most kWidth columns, each line after the first indented.
std::string fill(std::string_view text, size_t indent, size_t firstColumn) {
    std::string out;
    size_t column = firstColumn;
    size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (i == j) break;
        const std::string_view word = text.substr(i, j - i);
        if (!first && column + 1 + word.size() > kWidth) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
        i = j;
    }
    return out;
}

void paragraphTo(std::string& out, const char* paragraph) {
    out += '\n';
    out += fill(paragraph, 0, 0);
    out += '\n';
}

void listEntries(std::string& out, const std::vector<OptionHelp>& entries) {
    constexpr size_t kIndent = 20;
    for (const OptionHelp& entry : entries) {
        std::string head = std::string("  ") + entry.names;
        if (head.size() + 2 > kIndent) {
            out += head + "\n" + std::string(kIndent, ' ');
        } else {
            out += head + std::string(kIndent - head.size(), ' ');
        }
        out += fill(entry.text, kIndent, kIndent) + "\n";
    }
}

std::string capitalised(const char* text) {
    std::string s(text);
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Roff text: backslashes and minus signs escaped, no line starting with a control character.
std::string roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

void manEntries(std::string& out, const std::vector<OptionHelp>& entries) {
    for (const OptionHelp& entry : entries) {
        out += ".TP\n.B " + roff(entry.names) + "\n" + roff(entry.text) + "\n";
    }
}

}  // namespace

const char* version() { return XBM_VERSION; }

const std::vector<CommandHelp>& commands() { return kCommands; }

const CommandHelp* findCommand(std::string_view name) {
    for (const CommandHelp& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::string programHelp() {
    std::string out = std::string("xbm ") + version() + ": " + kTitle + "\n\n";
    out += "Usage: xbm COMMAND [OPTIONS] [FILE...]\n";
    for (const CommandHelp& command : kCommands) {
        for (const char* line : command.synopsis) out += std::string("       xbm ") + line + "\n";
    }
    for (const char* paragraph : kDescription) paragraphTo(out, paragraph);
    out += "\nCommands:\n";
    std::vector<OptionHelp> summaries;
    for (const CommandHelp& command : kCommands) summaries.push_back({command.name, command.summary});
    listEntries(out, summaries);
    out += "\nOptions:\n";
    listEntries(out, kGlobalOptions);
    out += "\nExit status:\n";
    listEntries(out, kExitStatus);
    out += "\nEnvironment:\n";
    listEntries(out, kEnvironment);
    out += "\nExamples:\n";
    for (const char* example : kExamples) out += std::string("  ") + example + "\n";
    return out;
}

std::string commandHelp(const CommandHelp& command) {
    std::string out;
    for (size_t i = 0; i < command.synopsis.size(); ++i) {
        out += i == 0 ? "Usage: xbm " : "       xbm ";
        out += command.synopsis[i];
        out += '\n';
    }
    out += '\n';
    out += capitalised(command.summary);
    out += ".\n";
    for (const char* paragraph : command.paragraphs) paragraphTo(out, paragraph);
    if (!command.options.empty()) {
        out += "\nOptions:\n";
        listEntries(out, command.options);
    }
    out += "  -h, --help        Print this help and exit.\n";
    return out;
}

std::string manPage() {
    std::string out;
    out += ".\\\" Generated by xbm_manpage from the text of 'xbm --help'; do not edit.\n";
    out += std::string(".TH XBM 1 \"\" \"xbm ") + version() + "\" \"User Commands\"\n";
    out += ".SH NAME\nxbm \\- " + roff(kTitle) + "\n";
    out += ".SH SYNOPSIS\n.nf\n";
    for (const CommandHelp& command : kCommands) {
        for (const char* line : command.synopsis) out += ".B xbm " + roff(line) + "\n";
    }
    out += ".B xbm \\-\\-help\n.B xbm \\-\\-version\n.fi\n";
    out += ".SH DESCRIPTION\n";
    for (size_t i = 0; i < kDescription.size(); ++i) out += (i == 0 ? "" : ".PP\n") + roff(kDescription[i]) + "\n";
    out += ".SH COMMANDS\n";
    for (const CommandHelp& command : kCommands) {
        out += ".SS " + roff(command.name) + "\n";
        out += roff(capitalised(command.summary)) + ".\n";
        for (const char* paragraph : command.paragraphs) out += ".PP\n" + roff(paragraph) + "\n";
        if (!command.options.empty()) {
            out += ".PP\nOptions:\n";
            manEntries(out, command.options);
        }
    }
    out += ".SH OPTIONS\n";
    manEntries(out, kGlobalOptions);
    out += ".SH EXIT STATUS\n";
    manEntries(out, kExitStatus);
    out += ".SH ENVIRONMENT\n";
    manEntries(out, kEnvironment);
    out += ".SH EXAMPLES\n.nf\n";
    for (const char* example : kExamples) out += roff(example) + "\n";
    out += ".fi\n";
    return out;
}

}  // namespace xbmcli
