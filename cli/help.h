// The words of `xbm --help`, `xbm COMMAND --help` and the manual page, from one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xbmcli {

struct OptionHelp {
    const char* names;  // "-j N, --jobs N"
    const char* text;
};

struct CommandHelp {
    const char* name;
    std::vector<const char*> synopsis;  // after "xbm "
    const char* summary;
    std::vector<const char*> paragraphs;
    std::vector<OptionHelp> options;
};

[[nodiscard]] const char* version();
[[nodiscard]] const std::vector<CommandHelp>& commands();
[[nodiscard]] const CommandHelp* findCommand(std::string_view name);

// Text for a terminal, lines within 79 columns.
[[nodiscard]] std::string programHelp();
[[nodiscard]] std::string commandHelp(const CommandHelp& command);
// The manual page, xbm(1), in roff.
[[nodiscard]] std::string manPage();

}  // namespace xbmcli
