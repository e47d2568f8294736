/*
 * Turns a parsed command line into a ConvertPlan, then converts one file or hands many to the
 * batch code. convertPlan() reads the per-file options first, then planOne() or planMany() settles
 * the format, the layout and the files. Mistakes in the command line are thrown as UsageError
 * while planning; trouble with a file comes back from convertFile() as an Outcome, which the run
 * functions turn into messages and an exit status. One memory budget, made in convertCommand(), is
 * lent to the whole run through the options.
 */
#include "commands/convert.h"

#include <charconv>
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
#include "formats/xbm_layouts.h"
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

// An option's value through a parser of image preparation, its refusal a usage error.
template <class Parse>
auto preparationValue(const Parsed& parsed, const char* name, Parse parse)
    -> std::optional<decltype(parse(std::string_view()))> {
    // Nothing is returned only when the option was not given, so callers can tell that from a
    // given value and supply their own default with value_or.
    const std::string* text = parsed.value(name);
    if (text == nullptr) return std::nullopt;
    try {
        return parse(*text);
    } catch (const image::OptionError& e) {
        throw UsageError("--" + std::string(name) + ": " + e.what());
    }
}

// What the preparation options ask, or nothing when none is given.
std::optional<image::Options> preparation(const Parsed& parsed, int threshold, bool autoThreshold,
                                          bool autoOrient) {
    // A numeric --threshold is not in this list, since it works without preparation; only "auto"
    // asks for it. Being present is what counts, so --brightness 0 also switches preparation on.
    static constexpr const char* kOptions[] = {"background", "resize", "extent",     "rotate",
                                               "flip",       "flop",   "dither",     "invert",
                                               "normalize",  "gamma",  "brightness", "contrast"};
    bool asked = autoThreshold;
    for (const char* name : kOptions) asked = asked || parsed.has(name);
    if (!asked) return std::nullopt;
    image::Options o;
    o.autoOrient = autoOrient;
    // Left out, the background stays what image::Options sets by itself.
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
    // A dither other than none can only come from a given option, so the value read for the
    // message is there. "--threshold auto" is refused here just as a number is.
    if (o.dither != image::Dither::none && parsed.has("threshold")) {
        throw UsageError("--threshold does not go with --dither " + *parsed.value("dither") +
                         ": a dither chooses black and white by itself");
    }
    o.threshold = threshold;
    o.autoThreshold = autoThreshold;
    o.tone.normalize = parsed.has("normalize");
    o.tone.gamma = preparationValue(parsed, "gamma", image::parseGamma).value_or(1.0);
    o.tone.brightness = parsed.integer("brightness", 0, -100, 100);
    o.tone.contrast = parsed.integer("contrast", 0, -100, 99);
    o.invert = parsed.has("invert");
    return o;
}

// --hotspot X,Y: two whole numbers from 0.
image::HotSpot hotSpotValue(const std::string& text) {
    const size_t comma = text.find(',');
    // Each half must be digits to its end. from_chars takes no sign or blank for an unsigned
    // number and reports overflow as an error, and the check of `end` refuses leftovers: in
    // "3,4,5" the second half is "4,5", which stops at its comma.
    const auto number = [&text](std::string_view digits) {
        uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            value > image::kMaxGeometry) {
            throw UsageError("--hotspot takes X,Y, two whole numbers from 0 to " +
                             std::to_string(image::kMaxGeometry) + ", not '" + text + "'");
        }
        return value;
    };
    // Without a comma this call throws, as an empty half does, so the substr calls below have a
    // real position to work with.
    if (comma == std::string::npos) number("");
    const std::string_view all(text);
    return {number(all.substr(0, comma)), number(all.substr(comma + 1))};
}

// What the per-file options ask. The memory budget is the command's, made when it runs.
ConvertOptions convertOptions(const Parsed& parsed) {
    ConvertOptions options;
    const std::string* level = parsed.value("threshold");
    const bool autoThreshold = level != nullptr && *level == "auto";
    // "auto" must not reach the number parser. The default level stands in for it, and
    // autoThreshold tells the preparation to choose.
    const int32_t threshold =
        autoThreshold ? Threshold::kDefault
                      : parsed.integer("threshold", Threshold::kDefault, 0, Threshold::kMax);
    options.threshold = Threshold(threshold);
    options.autoOrient = !parsed.has("no-auto-orient");
    // Comes after the threshold and autoOrient are settled, since the preparation holds its own
    // copy of both.
    options.prepare = preparation(parsed, threshold, autoThreshold, options.autoOrient);
    options.scale = parsed.integer("scale", 1, 1, 1024);
    options.plain = parsed.has("plain");
    options.force = parsed.has("force");
    if (const std::string* name = parsed.value("name")) {
        // A name that begins with a digit gets a '_' in front, as one made of OUT's name does.
        options.name = cIdentifier(*name);
        // The identifier must be the name itself or the name with one '_' in front: "7seg" passes
        // as "_7seg", while a name changed in any other way is refused rather than quietly
        // rewritten. The length is checked on the result, so a name that begins with a digit has
        // one character less to use.
        const bool asGiven = options.name == *name || options.name == "_" + *name;
        if (name->empty() || !asGiven || options.name.size() > FLT_IDENTIFIER_MAX) {
            throw UsageError(
                "--name takes letters, digits and _ (a leading digit gets a _ in "
                "front), at most " +
                std::to_string(FLT_IDENTIFIER_MAX) + " in all, not '" + *name + "'");
        }
    }
    if (const std::string* attribute = parsed.value("attribute")) {
        if (!attributeFits(*attribute)) {
            throw UsageError(
                "--attribute takes letters, digits, _, blanks, parentheses, commas, "
                "dots and double quotes, not '" +
                *attribute + "'");
        }
        options.attribute = *attribute;
    }
    // Only the form is checked here. Whether the spot lies inside the picture is known once the
    // input is open, in keptHotSpot().
    if (const std::string* spot = parsed.value("hotspot")) options.hotSpot = hotSpotValue(*spot);
    if (parsed.has("allow-truncated")) options.damaged = Damage::Policy::accept;
    return options;
}

// The layout of XBM output, and the options that go with one only; `written` is the name
// the format was given by (--to, or OUT's extension).
void planLayout(const Parsed& parsed, Format to, std::string_view written, ConvertOptions& o) {
    const std::string* layout = parsed.value("layout");
    // For other formats these options are refused rather than ignored. The layout then keeps its
    // default, which convertFile() looks at only for XBM.
    if (to != Format::xbm) {
        for (const char* name : {"name", "layout", "attribute", "hotspot"}) {
            if (parsed.has(name))
                throw UsageError("--" + std::string(name) + " goes with XBM output");
        }
        return;
    }
    if (layout != nullptr) {
        const std::optional<XbmLayout> named = xbmLayoutNamed(*layout);
        if (!named) {
            throw UsageError("--layout takes module, x11 or firmware, not '" + *layout + "'");
        }
        o.layout = *named;
    } else {
        // With no --layout, the name the format was given by decides, so two names for XBM may
        // lead to different layouts.
        o.layout = defaultXbmLayout(written);
    }
    if (parsed.has("attribute") && o.layout != XbmLayout::firmware) {
        throw UsageError("--attribute goes with --layout firmware");
    }
    // Looks at the hot spot already read into `o`, so convertOptions() must have run before. The
    // layout tested is the final one, whether it was named or came by default.
    if (o.hotSpot && o.layout == XbmLayout::module) {
        throw UsageError(
            "--hotspot goes with --layout x11 or firmware: the module's layout writes no hot "
            "spot");
    }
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
    // --to wins over OUT's extension, which is looked at only when --to is absent.
    const std::optional<Format> format =
        to != nullptr ? std::optional<Format>(namedFormat(*to)) : formatOfPath(out);
    if (!format) {
        throw UsageError("cannot tell the format from '" + out + "': xbm writes " +
                         formatsWritten() + "; give OUT one of those extensions, or --to FORMAT");
    }
    planLayout(parsed, *format, to != nullptr ? std::string_view(*to) : extensionOfPath(out),
               plan.options);
    plan.to = *format;
    // Exactly two names, as checked above; convertOne() relies on it when it takes files[0] and
    // files[1].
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
    // convertOptions() refuses an empty --name, so an identifier set here means the option was
    // given. One name cannot serve many outputs.
    if (!plan.options.name.empty()) throw UsageError("--name goes with one OUT, not --out-dir");
    plan.to = namedFormat(*to);
    planLayout(parsed, plan.to, *to, plan.options);
    plan.files = parsed.positional;
    plan.outDir = outDir;
    plan.recursive = parsed.has("recursive");
    // The default 0 lies outside the range 1 to 4096 on purpose of meaning: it stands for no -j at
    // all, which is one thread per processor.
    plan.jobs = static_cast<unsigned>(parsed.integer("jobs", 0, 1, 4096));
    if (parsed.has("quiet") && parsed.has("verbose")) throw UsageError("-q and -v contradict");
    plan.quiet = parsed.has("quiet");
    plan.verbose = parsed.has("verbose");
}

ConvertPlan convertPlan(const Parsed& parsed) {
    ConvertPlan plan;
    // Must come first: planLayout() checks the hot spot in these options and writes the layout
    // into them, and planMany() checks their name.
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
    if (outcome.result == Result::converted) {
        // A converted file may still carry a reason, which is then a warning and leaves the exit
        // status a success.
        if (!outcome.reason.empty()) {
            platform::print(stderr, "xbm: %s: warning: %s\n", shown(in).c_str(),
                            xbmbase::printable(outcome.reason).c_str());
        }
        return kExitOk;
    }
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
    // Redirected to a file or a pipe, the report gets no progress line and so none of its escape
    // sequences.
    batch.progress = !plan.quiet && platform::isTerminal(stderr);
    batch.verbose = plan.verbose;
    // The copy carries the pointer to the command's budget, so all the files of the batch draw on
    // one limit.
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
        // Sends out the counts still in the buffer, so that they come before the message on
        // standard error when both go to one place.
        std::fflush(stdout);
        platform::print(
            stderr, "xbm: nothing to convert: no file of a format xbm reads in %s%s\n",
            where.c_str(),
            summary.skipped != 0 && !batch.verbose ? " (-v lists the files skipped)" : "");
        return kExitFailed;
    }
    // Skipped files alone do not make the run fail, but one failed file does, however many were
    // converted.
    return summary.failed == 0 ? kExitOk : kExitFailed;
}

std::string spotText(int64_t x, int64_t y) { return std::to_string(x) + "," + std::to_string(y); }

// The hot spot of XBM output: --hotspot's, else the input's own moved as its pixel is by
// preparation and --scale. What is lost on the way is said in `warning`.
std::optional<image::HotSpot> keptHotSpot(const Input& input, const ConvertOptions& options,
                                          std::string& warning) {
    // The size of the picture as written. convertFile() has already turned away sizes that
    // scaleFits() rejects.
    const auto width = static_cast<uint32_t>(input.width()) * static_cast<uint32_t>(options.scale);
    const auto height =
        static_cast<uint32_t>(input.height()) * static_cast<uint32_t>(options.scale);
    // --hotspot is in pixels of the output and is not scaled: an input 16 wide at --scale 4 is
    // written 64 wide, so x may be 63 but not 64. A spot outside is an error, as the user asked
    // for it, while an input's own spot that cannot be kept only gives a warning.
    if (options.hotSpot) {
        if (options.hotSpot->x >= width || options.hotSpot->y >= height) {
            throw ConvertError("--hotspot " + spotText(options.hotSpot->x, options.hotSpot->y) +
                               " lies outside the picture written, of " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels");
        }
        return options.hotSpot;
    }
    const std::optional<XbmHotSpot> own = input.xbmHotSpot();
    if (!own) return std::nullopt;
    const std::string was = "the hot spot " + spotText(own->x, own->y);
    // Only an input's own spot gets this far with the module layout, since planLayout() refuses
    // --hotspot with it.
    if (options.layout == XbmLayout::module) {
        warning = was +
                  " is dropped: the module's layout writes none (--layout x11 or "
                  "firmware keeps it)";
        return std::nullopt;
    }
    // Compared with the size that came with the spot, not with input.width(), because the spot has
    // not been moved yet. The check also keeps negative numbers from the unsigned casts below.
    if (own->x < 0 || own->y < 0 || own->x >= own->width || own->y >= own->height) {
        warning = was + " lies outside the picture and is dropped";
        return std::nullopt;
    }
    // Null when no preparation was asked; the spot then moves by the scale alone.
    const image::Options* prepare = options.prepare ? &*options.prepare : nullptr;
    std::optional<image::HotSpot> moved =
        image::movedHotSpot({static_cast<uint32_t>(own->x), static_cast<uint32_t>(own->y)},
                            {static_cast<uint32_t>(own->width), static_cast<uint32_t>(own->height)},
                            prepare, static_cast<uint32_t>(options.scale));
    if (!moved) warning = was + " is cropped off by --extent and is dropped";
    return moved;
}

// One more thing a converted file's warning says.
void said(std::string& warning, const std::string& more) {
    // An empty addition leaves no stray separator: "a" and then "b" give "a; b", and "" changes
    // nothing.
    if (more.empty()) return;
    warning += (warning.empty() ? "" : "; ") + more;
}

}  // namespace

// Opens the input, settles what could refuse the job, stages the output, moves the rows across,
// closes the input and only then commits. An exception on the way skips the commit and becomes a
// failed or skipped Outcome below.
Outcome convertFile(const xbmhost::Module& module, const std::string& in, const std::string& out,
                    Format to, const ConvertOptions& options, const xbmhost::ImageInfo* probed,
                    bool outAbsent) {
    try {
        MemoryBudget& budget =
            options.budget != nullptr ? *options.budget : MemoryBudget::standard();
        // Points into `options`, which outlives the Input that is given it.
        const image::Options* prepare = options.prepare ? &*options.prepare : nullptr;
        // Closed before the output is put in place, which may be renamed over this very file:
        // Windows refuses to replace a file that is still open.
        std::optional<Input> input;
        if (probed != nullptr) {
            input.emplace(module, in, *probed, budget, prepare);
        } else {
            input.emplace(module, in, options.threshold, budget, prepare, options.damaged,
                          options.autoOrient);
        }
        const int32_t scale = options.scale;
        // Checked before the multiplications by the scale further down and before any output is
        // staged.
        if (!scaleFits(input->width(), input->height(), scale)) {
            throw ConvertError("scaled by " + std::to_string(scale) +
                               " the image would be too large");
        }
        const std::string identifier =
            options.name.empty() ? identifierOfOutput(out) : options.name;
        const StagedOutput::Options staging{options.force, identifier, options.scratchFolders,
                                            outAbsent};
        std::string warning;
        // Also ahead of staging, so a --hotspot outside the picture fails before an output is
        // begun. Other formats get no spot and no warning about one.
        const std::optional<image::HotSpot> hotSpot =
            to == Format::xbm ? keptHotSpot(*input, options, warning) : std::nullopt;
        // The module's own layout is saved by the module, which pulls rows from a reader and
        // writes to a path or an open file. Everything else has the input push its rows into a
        // writer on a stream.
        if (to == Format::xbm && options.layout == XbmLayout::module) {
            StagedOutput staged = StagedOutput::forFile(out, staging);
            std::unique_ptr<BitRows> reader = input->reader();
            if (scale > 1) reader = std::make_unique<ScaledReader>(std::move(reader), scale);
            // When the staged file has no name of its own, the module is given the open file as
            // well as the path.
            if (const std::optional<std::intptr_t> file = staged.unnamedFile()) {
                saveXbmInto(module, staged.path(), *file, *reader);
            } else {
                saveXbm(module, staged.path(), *reader);
            }
            // The reader came from the input, so it goes first. The damage warning is asked for
            // after the rows have been read and before the input is destroyed.
            reader.reset();
            said(warning, input->damageWarning());
            input.reset();
            staged.commit();
        } else {
            StagedOutput staged = StagedOutput::forStream(out, staging);
            const int32_t width = input->width() * scale;
            const int32_t height = input->height() * scale;
            std::unique_ptr<RowWriter> writer =
                to == Format::xbm
                    ? makeXbmTextWriter(staged.stream(), width, height,
                                        {options.layout, identifier, options.attribute, hotSpot})
                    : makeWriter(to, staged.stream(), options.plain, width, height);
            // The inner writer was made for the scaled size, while the wrapper takes the input's
            // width: 16 pixels at scale 3 go into a writer expecting 48.
            if (scale > 1) {
                writer = std::make_unique<ScaledWriter>(std::move(writer), input->width(), scale);
            }
            input->writeTo(*writer);
            // Completes the output while it is still staged, so a failure here prevents the
            // commit.
            writer->finish();
            said(warning, input->damageWarning());
            input.reset();
            staged.commit();
        }
        return Outcome{Result::converted, warning};
    } catch (const InputError& e) {
        // Only content that is no image can be skipped, and only when the caller allows it;
        // convertOptions() leaves skipUnknown off, so a single file fails instead. This handler
        // stands before the one for std::exception so that the distinction is not lost.
        const bool skip = options.skipUnknown && e.notAnImage();
        return Outcome{skip ? Result::skipped : Result::failed, e.what()};
    } catch (const std::bad_alloc&) {
        // A fixed text, since what() of bad_alloc need not say anything a user would understand.
        return Outcome{Result::failed, "out of memory"};
    } catch (const std::exception& e) {
        return Outcome{Result::failed, e.what()};
    }
}

int convertCommand(const Parsed& parsed) {
    const ConvertPlan plan = convertPlan(parsed);
    // Lives in this frame and is lent by pointer, so both run functions must be finished with it
    // when they return.
    MemoryBudget budget(plan.memoryLimit);
    ConvertOptions options = plan.options;
    options.budget = &budget;
    return plan.outDir ? convertMany(plan, options) : convertOne(plan, options);
}

}  // namespace xbmcli
