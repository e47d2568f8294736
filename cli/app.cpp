/*
 * Turns the argument list into one exit status: program-wide options are answered first, then the
 * command's name is looked up, its arguments parsed and the command run. What goes wrong on the
 * way arrives as an exception and becomes a message on standard error. A path that ends well
 * passes its status through checkedOutput, so that output lost at the last flush is not taken for
 * success.
 */
#include "app.h"

#include <cstdio>
#include <exception>
#include <new>

#include "command_line/options.h"
#include "command_line/status.h"
#include "commands/convert.h"
#include "commands/info.h"
#include "commands/view.h"
#include "help.h"
#include "platform/platform.h"
#include "xbmbase/utf.h"

namespace xbmcli {
namespace {

// Every write to standard output reached it, or the status says it did not.
int checkedOutput(int status) {
    std::string why;
    if (platform::flushStandardOutput(why)) return status;
    if (!standardOutputWasReported()) {
        platform::print(stderr, "xbm: cannot write to standard output: %s\n", why.c_str());
    }
    // Only success is turned into kExitFailed; a status that already tells of a failure is kept.
    return status == kExitOk ? kExitFailed : status;
}

int text(const std::string& help) {
    (void)platform::writeText(stdout, help);
    // The write's result can be dropped because each caller's status goes on to checkedOutput.
    return kExitOk;
}

int usage(const std::string& command, const std::string& why) {
    platform::print(stderr, "xbm%s%s: %s\n", command.empty() ? "" : " ",
                    xbmbase::printable(command).c_str(), xbmbase::printable(why).c_str());
    // An empty or unknown command has no table entry and gets the program's general usage instead.
    if (const CommandHelp* help = findCommand(command)) {
        for (size_t i = 0; i < help->synopsis.size(); ++i) {
            std::fprintf(stderr, "%s xbm %s\n", i == 0 ? "Usage:" : "      ", help->synopsis[i]);
        }
        std::fprintf(stderr, "Try 'xbm %s --help' for more.\n", command.c_str());
    } else {
        std::fprintf(stderr,
                     "Usage: xbm COMMAND [OPTIONS] [FILE...]\nTry 'xbm --help' for more.\n");
    }
    return kExitUsage;
}

int helpCommand(const Parsed& parsed) {
    if (parsed.positional.empty()) return text(programHelp());
    const CommandHelp* asked = findCommand(parsed.positional[0]);
    if (asked == nullptr || parsed.positional.size() > 1) {
        throw UsageError("no command '" + parsed.positional[0] + "'");
    }
    return text(commandHelp(*asked));
}

// The command comes from the table, so what is left after the three comparisons is help. A command
// added to the table needs a line here, or it would run helpCommand.
int dispatch(const CommandHelp& command, const Parsed& parsed) {
    const std::string_view name = command.name;
    if (name == "info") return infoCommand(parsed);
    if (name == "convert") return convertCommand(parsed);
    if (name == "view") return viewCommand(parsed);
    return helpCommand(parsed);
}

}  // namespace

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage("", "no command given");
    const std::string& first = args[1];
    if (isOption(helpOption(), first)) return checkedOutput(text(programHelp()));
    if (isOption(versionOption(), first)) {
        return checkedOutput(text(std::string("xbm ") + version() + "\n"));
    }
    const CommandHelp* command = findCommand(first);
    if (command == nullptr) {
        // An empty argument lands here too: first[0] is then the string's terminating zero, so it
        // is reported as an unknown command.
        return usage(
            "", first[0] == '-' ? "unknown option " + first : "unknown command '" + first + "'");
    }
    try {
        const Parsed parsed = parse(args, 2, *command);
        // Asked for before dispatch, so 'xbm convert --help' needs no IN or OUT.
        if (parsed.help) return checkedOutput(text(commandHelp(*command)));
        return checkedOutput(dispatch(*command, parsed));
    } catch (const UsageError& e) {
        // The text after the command's name, and that command's synopsis, come from passing first
        // on.
        return usage(first, e.what());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so this handler must stand before the general
        // one.
        platform::print(stderr, "xbm: out of memory\n");
        return kExitFailed;
    } catch (const std::exception& e) {
        platform::print(stderr, "xbm: %s\n", xbmbase::printable(e.what()).c_str());
        return checkedOutput(kExitFailed);
    }
}

}  // namespace xbmcli
