#include "help.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "command_line/format_help.h"
#include "formats/table.h"

namespace xbmcli {
namespace {

constexpr const char* kTitle = "convert, view and inspect X BitMap (XBM) images";

const std::vector<const char*> kDescription = {
    formatsParagraph(),
    "Conversions stream: they hold about one row of the image, not the whole picture, except "
    "the images listed under --max-memory, which are gathered whole under its budget (an "
    "interlaced PNG file at one bit per pixel). An output file appears only "
    "when its conversion succeeded: it is written as a file without a name in the target's "
    "folder where the system makes one (Linux), or else under a scratch name beside the "
    "target, and put in place when it is complete, so an existing file is never left "
    "half-written.",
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

struct Example {
    const char* line;
    std::vector<Content> reads;  // the formats it needs besides XBM, PNG and PNM
};

const std::vector<Example> kExamples = {
    {"xbm info samples/*.xbm", {}},
    {"xbm info --json samples/smiley.xbm", {}},
    {"xbm convert samples/smiley.xbm smiley.png", {}},
    {"xbm convert --scale 4 samples/smiley.xbm smiley-big.png", {}},
    {"xbm convert --threshold 100 photo.png photo.xbm", {}},
    {"xbm convert photo.jpg photo.xbm", {Content::jpeg}},
    {"xbm info photo.jpg scan.tif", {Content::jpeg, Content::tiff}},
    {"xbm convert --plain samples/checker.xbm checker.pbm", {}},
    {"xbm convert --to png --out-dir out -r icons/", {}},
    {"xbm view samples/smiley.xbm", {}},
};

// The examples this build can run.
std::vector<const char*> examples() {
    std::vector<const char*> lines;
    for (const Example& example : kExamples) {
        bool read = true;
        for (const Content content : example.reads) read = read && formatRow(content).reader.built;
        if (read) lines.push_back(example.line);
    }
    return lines;
}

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
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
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

std::string programHelp() {
    std::string out = std::string("xbm ") + version() + ": " + kTitle + "\n\n";
    out += "Usage: xbm COMMAND [OPTIONS] [FILE...]\n";
    for (const CommandHelp& command : commands()) {
        for (const char* line : command.synopsis) out += std::string("       xbm ") + line + "\n";
    }
    for (const char* paragraph : kDescription) paragraphTo(out, paragraph);
    out += "\nCommands:\n";
    std::vector<OptionHelp> summaries;
    for (const CommandHelp& command : commands()) {
        summaries.push_back({command.name, command.summary});
    }
    listEntries(out, summaries);
    out += "\nOptions:\n";
    listEntries(out, programOptions());
    out += "\nExit status:\n";
    listEntries(out, kExitStatus);
    out += "\nEnvironment:\n";
    listEntries(out, kEnvironment);
    out += "\nExamples:\n";
    for (const char* example : examples()) out += std::string("  ") + example + "\n";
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
    listEntries(out, {{helpOption().names, "Print this help and exit."}});
    return out;
}

std::string manPage() {
    std::string out;
    out += ".\\\" Generated by xbm_manpage from the text of 'xbm --help'; do not edit.\n";
    out += std::string(".TH XBM 1 \"\" \"xbm ") + version() + "\" \"User Commands\"\n";
    out += ".SH NAME\nxbm \\- " + roff(kTitle) + "\n";
    out += ".SH SYNOPSIS\n.nf\n";
    for (const CommandHelp& command : commands()) {
        for (const char* line : command.synopsis) out += ".B xbm " + roff(line) + "\n";
    }
    out += ".B xbm \\-\\-help\n.B xbm \\-\\-version\n.fi\n";
    out += ".SH DESCRIPTION\n";
    for (size_t i = 0; i < kDescription.size(); ++i) {
        out += (i == 0 ? "" : ".PP\n") + roff(kDescription[i]) + "\n";
    }
    out += ".SH COMMANDS\n";
    for (const CommandHelp& command : commands()) {
        out += ".SS " + roff(command.name) + "\n";
        out += roff(capitalised(command.summary)) + ".\n";
        for (const char* paragraph : command.paragraphs) out += ".PP\n" + roff(paragraph) + "\n";
        if (!command.options.empty()) {
            out += ".PP\nOptions:\n";
            manEntries(out, command.options);
        }
    }
    out += ".SH OPTIONS\n";
    manEntries(out, programOptions());
    out += ".SH EXIT STATUS\n";
    manEntries(out, kExitStatus);
    out += ".SH ENVIRONMENT\n";
    manEntries(out, kEnvironment);
    out += ".SH EXAMPLES\n.nf\n";
    for (const char* example : examples()) out += roff(example) + "\n";
    out += ".fi\n";
    return out;
}

}  // namespace xbmcli
