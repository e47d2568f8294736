#include "app.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "batch.h"
#include "convert.h"
#include "help.h"
#include "platform.h"
#include "view.h"
#include "xbmfilter/filterhost.h"
#include "xbmbase/utf.h"

namespace xbmcli {
namespace {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OptionRule {
    const char* name;  // long name without dashes
    char letter;       // 0 when it has none
    bool takesValue;
};

struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // flags map to ""
    bool help = false;

    [[nodiscard]] bool has(const char* name) const { return values.count(name) != 0; }
    [[nodiscard]] const std::string* value(const char* name) const {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

Parsed parse(const std::vector<std::string>& args, size_t from, const std::vector<OptionRule>& specs) {
    Parsed parsed;
    const auto take = [&](const OptionRule& rule, const std::string& shown, std::optional<std::string> inline_,
                          size_t& i) {
        if (!rule.takesValue) {
            if (inline_) throw UsageError("option " + shown + " takes no value");
            parsed.values[rule.name] = "";
            return;
        }
        if (!inline_) {
            if (i + 1 >= args.size()) throw UsageError("option " + shown + " needs a value");
            inline_ = args[++i];
        }
        parsed.values[rule.name] = *inline_;
    };
    bool optionsEnded = false;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            std::optional<std::string> inline_;
            if (equals != std::string::npos) inline_ = arg.substr(equals + 1);
            const OptionRule* rule = nullptr;
            for (const OptionRule& s : specs) {
                if (name == s.name) rule = &s;
            }
            if (rule == nullptr) throw UsageError("unknown option --" + name);
            take(*rule, "--" + name, inline_, i);
            continue;
        }
        // Short options, possibly grouped (-rq) or with the value attached (-j4).
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionRule* rule = nullptr;
            for (const OptionRule& s : specs) {
                if (s.letter != 0 && s.letter == arg[k]) rule = &s;
            }
            if (rule == nullptr) throw UsageError(std::string("unknown option -") + arg[k]);
            std::optional<std::string> inline_;
            if (rule->takesValue && k + 1 < arg.size()) inline_ = arg.substr(k + 1);
            take(*rule, std::string("-") + arg[k], inline_, i);
            if (rule->takesValue) break;
        }
    }
    return parsed;
}

int32_t integer(const Parsed& parsed, const char* name, int32_t fallback, int32_t min, int32_t max) {
    const std::string* text = parsed.value(name);
    if (text == nullptr) return fallback;
    int32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc{} || ptr != end || value < min || value > max) {
        throw UsageError("--" + std::string(name) + " takes a whole number from " + std::to_string(min) +
                         " to " + std::to_string(max) + ", not '" + *text + "'");
    }
    return value;
}

xbmhost::Module openModule() { return xbmhost::Module::openDefault(); }

std::string utf8Safe(const std::string& text) { return xbmbase::utf8Safe(text); }

int infoCommand(const Parsed& parsed) {
    if (parsed.positional.empty()) throw UsageError("info needs at least one FILE");
    const bool json = parsed.has("json");
    const xbmhost::Module module = openModule();
    int failed = 0;
    for (const std::string& file : parsed.positional) {
        xbmhost::ImageInfo info;
        const xbmhost::Status status = module.probe(file, info);
        if (!status.ok()) ++failed;
        if (json) {
            std::string line = "{\"name\":" + jsonString(file);
            if (status.ok()) {
                line += ",\"result\":\"ok\",\"width\":" + std::to_string(info.width) +
                        ",\"height\":" + std::to_string(info.height) +
                        ",\"bitsPerPixel\":" + std::to_string(info.bitsPerPixel) +
                        ",\"memorySize\":" + std::to_string(info.memorySize);
            } else {
                line += ",\"result\":\"error\",\"code\":" + std::to_string(status.code) +
                        ",\"codeName\":" + jsonString(xbmhost::resultName(status.code)) +
                        ",\"message\":" + jsonString(status.message);
            }
            platform::print(stdout, "%s}\n", line.c_str());
        } else if (status.ok()) {
            platform::print(stdout, "%s: %d x %d, %d bit%s per pixel, %llu bytes\n", file.c_str(),
                            info.width, info.height, info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s",
                            static_cast<unsigned long long>(info.memorySize));
        } else {
            platform::print(stdout, "%s: %s\n", file.c_str(), status.message.c_str());
        }
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

ConvertOptions convertOptions(const Parsed& parsed) {
    ConvertOptions options;
    options.threshold = Threshold(integer(parsed, "threshold", Threshold::kDefault, 0, Threshold::kMax));
    options.scale = integer(parsed, "scale", 1, 1, 1024);
    options.plain = parsed.has("plain");
    return options;
}

Format namedFormat(const std::string& name) {
    const std::optional<Format> format = formatNamed(name);
    if (!format) throw UsageError("unknown format '" + name + "' (xbm, png, pbm, pnm, pgm or ppm)");
    return *format;
}

int convertCommand(const Parsed& parsed) {
    const ConvertOptions options = convertOptions(parsed);
    const std::string* to = parsed.value("to");
    const std::string* outDir = parsed.value("out-dir");
    if (outDir == nullptr) {
        if (parsed.has("recursive") || parsed.has("jobs")) throw UsageError("-r and -j go with --out-dir");
        if (parsed.positional.size() != 2) throw UsageError("convert needs IN and OUT, or --out-dir DIR with files");
        const std::string& in = parsed.positional[0];
        const std::string& out = parsed.positional[1];
        std::optional<Format> format = to != nullptr ? std::optional<Format>(namedFormat(*to)) : formatOfPath(out);
        if (!format) throw UsageError("cannot tell the format from '" + out + "'; give --to FORMAT");
        const xbmhost::Module module = openModule();
        const Outcome outcome = convertFile(module, in, out, *format, options);
        if (outcome.result == Result::converted) return kExitOk;
        platform::print(stderr, "xbm: %s: %s\n", in.c_str(), outcome.reason.c_str());
        return kExitFailed;
    }
    if (to == nullptr) throw UsageError("--out-dir needs --to FORMAT");
    if (parsed.positional.empty()) throw UsageError("convert --out-dir needs at least one FILE or FOLDER");
    if (outDir->empty()) throw UsageError("--out-dir needs a folder name");
    BatchOptions batch;
    batch.to = namedFormat(*to);
    batch.outDir = *outDir;
    batch.recursive = parsed.has("recursive");
    batch.jobs = static_cast<unsigned>(integer(parsed, "jobs", 0, 1, 4096));
    batch.progress = !parsed.has("quiet") && platform::isTerminal(stderr);
    batch.convert = options;
    const xbmhost::Module module = openModule();
    const std::vector<BatchTask> tasks = planBatch(parsed.positional, batch);
    const BatchSummary summary = runBatch(module, tasks, batch, stderr);
    std::printf("%zu converted, %zu failed, %zu skipped\n", summary.converted, summary.failed, summary.skipped);
    return summary.failed == 0 ? kExitOk : kExitFailed;
}

int viewCommand(const Parsed& parsed) {
    if (parsed.positional.size() != 1) throw UsageError("view needs exactly one FILE");
    const int32_t columns = integer(parsed, "width", 0, 1, 100000);
    const Threshold threshold(integer(parsed, "threshold", Threshold::kDefault, 0, Threshold::kMax));
    const std::string& file = parsed.positional[0];
    const xbmhost::Module module = openModule();
    try {
        Input input(module, file, threshold);
        const bool colour = platform::isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr;
        drawImage(input, columns != 0 ? columns : platform::terminalColumns(), colour, stdout);
    } catch (const ConvertError& e) {
        std::fflush(stdout);
        platform::print(stderr, "xbm: %s: %s\n", file.c_str(), e.what());
        return kExitFailed;
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

const std::map<std::string, std::vector<OptionRule>>& optionTable() {
    static const std::map<std::string, std::vector<OptionRule>> table = {
        {"info", {{"json", 0, false}}},
        {"convert",
         {{"to", 0, true},
          {"threshold", 0, true},
          {"scale", 0, true},
          {"plain", 0, false},
          {"out-dir", 0, true},
          {"recursive", 'r', false},
          {"jobs", 'j', true},
          {"quiet", 'q', false}}},
        {"view", {{"width", 0, true}, {"threshold", 0, true}}},
        {"help", {}},
    };
    return table;
}

int usage(const std::string& command, const std::string& why) {
    platform::print(stderr, "xbm%s%s: %s\n", command.empty() ? "" : " ", command.c_str(), why.c_str());
    if (const CommandHelp* help = findCommand(command)) {
        for (size_t i = 0; i < help->synopsis.size(); ++i) {
            std::fprintf(stderr, "%s xbm %s\n", i == 0 ? "Usage:" : "      ", help->synopsis[i]);
        }
        std::fprintf(stderr, "Try 'xbm %s --help' for more.\n", command.c_str());
    } else {
        std::fprintf(stderr, "Usage: xbm COMMAND [OPTIONS] [FILE...]\nTry 'xbm --help' for more.\n");
    }
    return kExitUsage;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : utf8Safe(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage("", "no command given");
    const std::string& first = args[1];
    if (first == "--help" || first == "-h") {
        std::fputs(programHelp().c_str(), stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("xbm %s\n", version());
        return kExitOk;
    }
    const auto table = optionTable().find(first);
    if (table == optionTable().end()) {
        return usage("", first[0] == '-' ? "unknown option " + first : "unknown command '" + first + "'");
    }
    try {
        const Parsed parsed = parse(args, 2, table->second);
        const CommandHelp* help = findCommand(first);
        if (parsed.help) {
            std::fputs(commandHelp(*help).c_str(), stdout);
            return kExitOk;
        }
        if (first == "help") {
            if (parsed.positional.empty()) {
                std::fputs(programHelp().c_str(), stdout);
                return kExitOk;
            }
            const CommandHelp* asked = findCommand(parsed.positional[0]);
            if (asked == nullptr || parsed.positional.size() > 1) {
                throw UsageError("no command '" + parsed.positional[0] + "'");
            }
            std::fputs(commandHelp(*asked).c_str(), stdout);
            return kExitOk;
        }
        if (first == "info") return infoCommand(parsed);
        if (first == "convert") return convertCommand(parsed);
        return viewCommand(parsed);
    } catch (const UsageError& e) {
        return usage(first, e.what());
    } catch (const std::exception& e) {
        platform::print(stderr, "xbm: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace xbmcli
