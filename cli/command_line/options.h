// The command line's one table: every command with its synopsis, its description and its
// options. The parser takes an option's spelling from the table, and the help text and the
// manual page print the same entries.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xbmcli {

// An option as help shows it and as the parser reads it: "-j N, --jobs N" is the letter j,
// the long name jobs, and a value after either.
struct OptionHelp {
    const char* names;
    const char* text;
};

struct CommandHelp {
    const char* name;
    std::vector<const char*> synopsis;  // after "xbm "
    const char* summary;
    std::vector<const char*> paragraphs;
    std::vector<OptionHelp> options;
};

[[nodiscard]] const std::vector<CommandHelp>& commands();
[[nodiscard]] const CommandHelp* findCommand(std::string_view name);

// Taken by every command (help) or only in place of one (version).
[[nodiscard]] const OptionHelp& helpOption();
[[nodiscard]] const OptionHelp& versionOption();
[[nodiscard]] const std::vector<OptionHelp>& programOptions();
// Whether the argument is the option by itself, in one of its spellings.
[[nodiscard]] bool isOption(const OptionHelp& option, std::string_view arg);

// A command line that is wrong, in words for the person who typed it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // by long name; flags map to ""
    bool help = false;

    [[nodiscard]] bool has(const char* name) const { return values.count(name) != 0; }
    [[nodiscard]] const std::string* value(const char* name) const;
    // The option's value as a whole number from min to max, or fallback when it is not
    // given. Throws UsageError.
    [[nodiscard]] int32_t integer(const char* name, int32_t fallback, int32_t min,
                                  int32_t max) const;
    // The option's value as a number of bytes, "512M" or "2G" too, or fallback. Throws
    // UsageError.
    [[nodiscard]] uint64_t bytes(const char* name, uint64_t fallback) const;
};

// The arguments from `from` on, by the command's options. Throws UsageError.
[[nodiscard]] Parsed parse(const std::vector<std::string>& args, size_t from,
                           const CommandHelp& command);

}  // namespace xbmcli
