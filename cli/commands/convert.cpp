#include "commands/convert.h"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line/status.h"
#include "commands/batch.h"
#include "commands/staged_output.h"
#include "formats/input.h"
#include "formats/writer.h"
#include "formats/xbm.h"
#include "platform/platform.h"
#include "rows/scale.h"
#include "xbmbase/utf.h"
#include "xbmfilter/filter.h"

namespace xbmcli {
namespace {

// What a convert command line asks, read from it once: every option is checked, and every
// usage error found, before any file is opened.
struct ConvertPlan {
    ConvertOptions options;    // of each file; the budget is made of memoryLimit as it runs
    uint64_t memoryLimit = 0;  // --max-memory, shared by every file converted at once
    Format to = Format::xbm;   // --to, or OUT's extension
    // IN and OUT; with --out-dir, the files and folders given.
    std::vector<std::string> files;
    std::optional<std::string> outDir;
    bool recursive = false;  // -r
    unsigned jobs = 0;       // -j, 0 for one per processor
    bool quiet = false;      // -q: no progress line
    bool verbose = false;    // -v: the skipped files listed too
};

bool isIdentifier(const std::string& name) {
    // Longer identifiers would make declaration lines the module does not read back.
    if (name.empty() || name.size() > FLT_IDENTIFIER_MAX) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

// An option's value through a parser of image preparation, its refusal a usage error.
template <class Parse>
auto preparationValue(const Parsed& parsed, const char* name, Parse parse)
    -> std::optional<decltype(parse(std::string_view()))> {
    const std::string* text = parsed.value(name);
    if (text == nullptr) return std::nullopt;
    try {
        return parse(*text);
    } catch (const image::OptionError& e) {
        throw UsageError("--" + std::string(name) + ": " + e.what());
    }
}

// What the preparation options ask, or nothing when none is given.
std::optional<image::Options> preparation(const Parsed& parsed, int threshold) {
    static constexpr const char* kOptions[] = {"background", "resize", "extent", "rotate",
                                               "flip",       "flop",   "dither", "invert"};
    bool asked = false;
    for (const char* name : kOptions) asked = asked || parsed.has(name);
    if (!asked) return std::nullopt;
    image::Options o;
    if (const auto colour = preparationValue(parsed, "background", image::parseColour)) {
        o.background = *colour;
    }
    o.resize = preparationValue(parsed, "resize", image::parseGeometry);
    o.extent = preparationValue(parsed, "extent", image::parseExtent);
    o.rotate =
        preparationValue(parsed, "rotate", image::parseRotation).value_or(image::Rotation::none);
    o.flip = parsed.has("flip");
    o.flop = parsed.has("flop");
    o.dither = preparationValue(parsed, "dither", image::parseDither).value_or(image::Dither::none);
    if (o.dither != image::Dither::none && parsed.has("threshold")) {
        throw UsageError("--threshold does not go with --dither " + *parsed.value("dither") +
                         ": a dither chooses black and white by itself");
    }
    o.threshold = threshold;
    o.invert = parsed.has("invert");
    return o;
}

// What the per-file options ask. The memory budget is the command's, made when it runs.
ConvertOptions convertOptions(const Parsed& parsed) {
    ConvertOptions options;
    const int32_t threshold = parsed.integer("threshold", Threshold::kDefault, 0, Threshold::kMax);
    options.threshold = Threshold(threshold);
    options.prepare = preparation(parsed, threshold);
    options.scale = parsed.integer("scale", 1, 1, 1024);
    options.plain = parsed.has("plain");
    options.force = parsed.has("force");
    if (const std::string* name = parsed.value("name")) {
        if (!isIdentifier(*name)) {
            throw UsageError(
                "--name takes a C identifier (letters, digits and _, not first a "
                "digit, at most " +
                std::to_string(FLT_IDENTIFIER_MAX) + "), not '" + *name + "'");
        }
        options.name = *name;
    }
    return options;
}

Format namedFormat(const std::string& name) {
    const std::optional<Format> format = formatNamed(name);
    if (!format) throw UsageError("unknown format '" + name + "' (" + formatNames() + ")");
    return *format;
}

// IN and OUT, without --out-dir.
void planOne(const Parsed& parsed, const std::string* to, ConvertPlan& plan) {
    if (parsed.has("recursive") || parsed.has("jobs")) {
        throw UsageError("-r and -j go with --out-dir");
    }
    if (parsed.positional.size() != 2) {
        throw UsageError("convert needs IN and OUT, or --out-dir DIR with files");
    }
    const std::string& out = parsed.positional[1];
    if (out == platform::kStandardStream && to == nullptr) {
        throw UsageError("writing to standard output (-) needs --to FORMAT");
    }
    const std::optional<Format> format =
        to != nullptr ? std::optional<Format>(namedFormat(*to)) : formatOfPath(out);
    if (!format) throw UsageError("cannot tell the format from '" + out + "'; give --to FORMAT");
    if (!plan.options.name.empty() && *format != Format::xbm) {
        throw UsageError("--name goes with XBM output");
    }
    plan.to = *format;
    plan.files = parsed.positional;
}

// The files and folders converted into --out-dir.
void planMany(const Parsed& parsed, const std::string* to, const std::string& outDir,
              ConvertPlan& plan) {
    if (to == nullptr) throw UsageError("--out-dir needs --to FORMAT");
    if (parsed.positional.empty()) {
        throw UsageError("convert --out-dir needs at least one FILE or FOLDER");
    }
    if (outDir.empty()) throw UsageError("--out-dir needs a folder name");
    if (!plan.options.name.empty()) throw UsageError("--name goes with one OUT, not --out-dir");
    plan.to = namedFormat(*to);
    plan.files = parsed.positional;
    plan.outDir = outDir;
    plan.recursive = parsed.has("recursive");
    plan.jobs = static_cast<unsigned>(parsed.integer("jobs", 0, 1, 4096));
    if (parsed.has("quiet") && parsed.has("verbose")) throw UsageError("-q and -v contradict");
    plan.quiet = parsed.has("quiet");
    plan.verbose = parsed.has("verbose");
}

ConvertPlan convertPlan(const Parsed& parsed) {
    ConvertPlan plan;
    plan.options = convertOptions(parsed);
    plan.memoryLimit = parsed.bytes("max-memory", MemoryBudget::defaultLimit());
    const std::string* to = parsed.value("to");
    const std::string* outDir = parsed.value("out-dir");
    if (outDir == nullptr) {
        planOne(parsed, to, plan);
    } else {
        planMany(parsed, to, *outDir, plan);
    }
    return plan;
}

// What people call the input and the output in messages.
std::string shown(const std::string& name) {
    return name == platform::kStandardStream ? "standard input" : xbmbase::printable(name);
}

int convertOne(const ConvertPlan& plan, const ConvertOptions& options) {
    const std::string& in = plan.files[0];
    const std::string& out = plan.files[1];
    const xbmhost::Module module = xbmhost::Module::openDefault();
    const Outcome outcome = convertFile(module, in, out, plan.to, options);
    if (outcome.result == Result::converted) return kExitOk;
    platform::print(stderr, "xbm: %s: %s\n", shown(in).c_str(),
                    xbmbase::printable(outcome.reason).c_str());
    // A failed write to standard output fails the conversion, whose reason says so.
    if (out == platform::kStandardStream && std::ferror(stdout)) standardOutputReported();
    return kExitFailed;
}

int convertMany(const ConvertPlan& plan, const ConvertOptions& options) {
    BatchOptions batch;
    batch.to = plan.to;
    batch.outDir = *plan.outDir;
    batch.recursive = plan.recursive;
    batch.jobs = plan.jobs;
    batch.progress = !plan.quiet && platform::isTerminal(stderr);
    batch.verbose = plan.verbose;
    batch.convert = options;
    const xbmhost::Module module = xbmhost::Module::openDefault();
    const BatchSummary summary = runBatch(module, planBatch(plan.files, batch), batch, stderr);
    platform::print(stdout, "%zu converted, %zu failed, %zu skipped\n", summary.converted,
                    summary.failed, summary.skipped);
    if (summary.converted == 0 && summary.failed == 0) {
        // As a converter given no image fails, so that a script that expected pictures learns
        // there were none.
        const std::string where =
            plan.files.size() == 1
                ? xbmbase::printable(plan.files[0])
                : "the " + std::to_string(plan.files.size()) + " files and folders given";
        std::fflush(stdout);
        platform::print(
            stderr, "xbm: nothing to convert: no file of a format xbm reads in %s%s\n",
            where.c_str(),
            summary.skipped != 0 && !batch.verbose ? " (-v lists the files skipped)" : "");
        return kExitFailed;
    }
    return summary.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

Outcome convertFile(const xbmhost::Module& module, const std::string& in, const std::string& out,
                    Format to, const ConvertOptions& options, const xbmhost::ImageInfo* probed,
                    bool outAbsent) {
    try {
        MemoryBudget& budget =
            options.budget != nullptr ? *options.budget : MemoryBudget::standard();
        const image::Options* prepare = options.prepare ? &*options.prepare : nullptr;
        // Closed before the output is put in place, which may be renamed over this very file:
        // Windows refuses to replace a file that is still open.
        std::optional<Input> input;
        if (probed != nullptr) {
            input.emplace(module, in, *probed, budget, prepare);
        } else {
            input.emplace(module, in, options.threshold, budget, prepare);
        }
        const int32_t scale = options.scale;
        if (!scaleFits(input->width(), input->height(), scale)) {
            throw ConvertError("scaled by " + std::to_string(scale) +
                               " the image would be too large");
        }
        const StagedOutput::Options staging{options.force, options.name, options.scratchFolders,
                                            outAbsent};
        if (to == Format::xbm) {
            StagedOutput staged = StagedOutput::forFile(out, staging);
            std::unique_ptr<RowReader> reader = input->reader();
            if (scale > 1) reader = std::make_unique<ScaledReader>(std::move(reader), scale);
            saveXbm(module, staged.path(), *reader);
            reader.reset();
            input.reset();
            staged.commit();
        } else {
            StagedOutput staged = StagedOutput::forStream(out, staging);
            std::unique_ptr<RowWriter> writer =
                makeWriter(to, staged.stream(), options.plain, input->width() * scale,
                           input->height() * scale);
            if (scale > 1) {
                writer = std::make_unique<ScaledWriter>(std::move(writer), input->width(), scale);
            }
            input->writeTo(*writer);
            writer->finish();
            input.reset();
            staged.commit();
        }
        return Outcome{};
    } catch (const InputError& e) {
        const bool skip = options.skipUnknown && e.notAnImage();
        return Outcome{skip ? Result::skipped : Result::failed, e.what()};
    } catch (const std::bad_alloc&) {
        return Outcome{Result::failed, "out of memory"};
    } catch (const std::exception& e) {
        return Outcome{Result::failed, e.what()};
    }
}

int convertCommand(const Parsed& parsed) {
    const ConvertPlan plan = convertPlan(parsed);
    MemoryBudget budget(plan.memoryLimit);
    ConvertOptions options = plan.options;
    options.budget = &budget;
    return plan.outDir ? convertMany(plan, options) : convertOne(plan, options);
}

}  // namespace xbmcli
