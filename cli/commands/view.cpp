#include "commands/view.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "command_line/status.h"
#include "platform/platform.h"
#include "prepare/threshold.h"
#include "xbmbase/utf.h"

namespace xbmcli {
namespace {

// What a view command line asks, read from it once.
struct ViewPlan {
    std::string file;
    int32_t columns = 0;  // --width, or 0 for the terminal's
    int32_t lines = 0;    // --height, or 0 for the terminal's less one
    Threshold threshold;
    uint64_t memoryLimit = 0;    // --max-memory
    std::optional<Cells> cells;  // --cells, or none for the locale's
    bool invert = false;
    Damage::Policy damaged = Damage::Policy::refuse;  // --allow-truncated
    bool autoOrient = true;                           // off: --no-auto-orient
};

// Throws UsageError.
ViewPlan viewPlan(const Parsed& parsed) {
    if (parsed.positional.size() != 1) throw UsageError("view needs exactly one FILE");
    ViewPlan plan;
    plan.columns = parsed.integer("width", 0, 1, 100000);
    plan.lines = parsed.integer("height", 0, 1, 100000);
    plan.threshold =
        Threshold(parsed.integer("threshold", Threshold::kDefault, 0, Threshold::kMax));
    plan.memoryLimit = parsed.bytes("max-memory", MemoryBudget::defaultLimit());
    plan.file = parsed.positional[0];
    plan.invert = parsed.has("invert");
    if (parsed.has("allow-truncated")) plan.damaged = Damage::Policy::accept;
    if (const std::string* cells = parsed.value("cells")) {
        plan.cells = cellsNamed(*cells);
        if (!plan.cells) {
            throw UsageError("--cells takes braille, half or ascii, not '" +
                             xbmbase::printable(*cells) + "'");
        }
    }
    plan.autoOrient = !parsed.has("no-auto-orient");
    return plan;
}

}  // namespace

int viewCommand(const Parsed& parsed) {
    const ViewPlan plan = viewPlan(parsed);
    MemoryBudget budget(plan.memoryLimit);
    const std::string& file = plan.file;
    const std::string shown =
        file == platform::kStandardStream ? "standard input" : xbmbase::printable(file);
    const xbmhost::Module module = xbmhost::Module::openDefault();
    ViewOptions options;
    options.columns = plan.columns != 0 ? plan.columns : platform::terminalColumns();
    // One line stays free for the prompt that follows, so that the top stays in view.
    const int32_t rows = platform::terminalRows();
    options.lines = plan.lines != 0 ? plan.lines : rows > 1 ? rows - 1 : rows;
    options.colour = platform::isTerminal(stdout) && std::getenv("NO_COLOR") == nullptr;
    // Braille where the terminal shows Unicode: four dots where a half block has two halves,
    // so that most pictures made for a display are drawn pixel for pixel.
    options.cells = plan.cells               ? *plan.cells
                    : platform::utf8Locale() ? Cells::braille
                                             : Cells::ascii;
    options.invert = plan.invert;
    try {
        Input input(module, file, plan.threshold, budget, nullptr, plan.damaged, plan.autoOrient);
        drawImage(input, options, stdout);
        if (const std::string warning = input.damageWarning(); !warning.empty()) {
            std::fflush(stdout);
            platform::print(stderr, "xbm: %s: warning: %s\n", shown.c_str(),
                            xbmbase::printable(warning).c_str());
        }
    } catch (const OutputError& e) {
        platform::print(stderr, "xbm: %s: %s\n", shown.c_str(), e.what());
        standardOutputReported();
        return kExitFailed;
    } catch (const ConvertError& e) {
        std::fflush(stdout);
        platform::print(stderr, "xbm: %s: %s\n", shown.c_str(),
                        xbmbase::printable(e.what()).c_str());
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        platform::print(stderr, "xbm: %s: out of memory\n", shown.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace xbmcli
