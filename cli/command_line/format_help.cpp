/*
 * Builds help texts by walking the table of formats and joining the names that pass each text's
 * own test. Every function keeps its result in a function-local static filled by a lambda on the
 * first call, so the returned pointer stays valid and later calls do no work. The option tables in
 * options.cpp call several of these while they are being initialised, before main runs, so what
 * the lambdas use must already work then.
 */
#include "command_line/format_help.h"

#include <string>
#include <vector>

#include "formats/table.h"

namespace xbmcli {

// Sorts the formats into two lists: a row with a written name counts as read and written, and a
// row without one is listed as read only if its reader is in this build. A row with neither
// appears nowhere.
const char* formatsParagraph() {
    static const std::string text = [] {
        std::vector<std::string> written;
        std::vector<std::string> read;
        for (const FormatRow& row : formatTable()) {
            if (!row.written.empty()) {
                written.emplace_back(row.listed);
            } else if (row.reader.built) {
                read.emplace_back(row.listed);
            }
        }
        std::string out =
            "xbm reads and writes XBM files through the XBM filter module (libxbmfilter.so), and "
            "converts between " +
            listed(written, " and ");
        if (!read.empty()) out += "; it also reads " + listed(read, " and ") + " files";
        // An empty result means there is nothing to say of smaller builds, and the whole
        // parenthesis is left out.
        if (const std::string least = formatsOfEveryBuild(); !least.empty()) {
            out += " (a build without the optional readers, as the web page's: " + least + ")";
        }
        return out + ".";
    }();
    // The string is not changed after it is made, so this pointer holds for as long as the static
    // does.
    return text.c_str();
}

// Names the formats whose rows have a gathered text and whose reader is built. An empty text, not
// a null pointer, marks a format without one, since its first character is read.
const char* maxMemoryText() {
    static const std::string text = [] {
        std::string held;
        for (const FormatRow& row : formatTable()) {
            // Each entry brings its own trailing comma, so that the fixed 'and a picture turned
            // upright' can follow the last one.
            if (row.reader.built && *row.gathered != 0) held += std::string(row.gathered) + ", ";
        }
        return "Let images that are held whole before their first row is written take at most SIZE "
               "bytes at a time, shared by all files converted at once: " +
               held +
               "and a picture turned upright (as its Orientation tag asks) or turned or flipped "
               "by convert, or measured for --normalize or --threshold auto. "
               "SIZE may end in K, M, G or T (KiB to TiB). "
               "The default is a quarter of the machine's memory. A file whose image would need "
               "more fails, naming the limit; one that fits waits while others hold the memory.";
    }();
    return text.c_str();
}

// Goes by the written name alone, so a format that can only be read is not part of the summary.
const char* convertSummary() {
    static const std::string text = [] {
        std::vector<std::string> names;
        for (const FormatRow& row : formatTable()) {
            if (!row.written.empty()) names.emplace_back(row.listed);
        }
        return "convert images to and from " + listed(names, " and ");
    }();
    return text.c_str();
}

const char* convertFormatsParagraph() {
    static const std::string text = [] {
        std::vector<std::string> read;
        for (const FormatRow& row : formatTable()) {
            // The sentence is about recognition by content, so a row without a recognise function
            // is left out even when its reader is built; XBM is named by the fixed text at the
            // end.
            if (!row.reader.built || row.recognise == nullptr) continue;
            read.push_back(*row.detail != 0 ? std::string(row.name) + " (" + row.detail + ")"
                                            : std::string(row.name));
        }
        std::string extensions;
        for (const WrittenName& written : writtenNames()) {
            // The first name gets a bare dot and later ones a comma before it: pbm and pnm would
            // give '.pbm, .pnm'. Names marked extensionOnly are included here, unlike in toText.
            extensions += (extensions.empty() ? "." : ", .") + std::string(written.name);
        }
        std::string out = "Converts IN to OUT. The input's format is recognised by its content: " +
                          listed(read, " and ") + ", or XBM.";
        if (const std::string least = formatsOfEveryBuild(); !least.empty()) {
            out +=
                " A build without the optional readers (the web page's) reads " + least + " only.";
        }
        return out + " The output's format follows OUT's extension (" + extensions +
               ") unless --to names it.";
    }();
    return text.c_str();
}

// A format's other names beside its own: "pbm (or pnm)".
const char* toText() {
    // Relies on names of one format standing next to each other in writtenNames(). The first
    // becomes the entry and own remembers it; those that follow with the same format are appended
    // to that entry. A name placed further down, after another format's, would start an entry of
    // its own.
    static const std::string text = [] {
        std::vector<std::string> names;
        const WrittenName* own = nullptr;
        for (const WrittenName& written : writtenNames()) {
            // Left out of the names listed for --to, because such a name serves only as a file
            // extension.
            if (written.extensionOnly) continue;
            if (own != nullptr && own->format == written.format) {
                names.back() += std::string(" (or ") + written.name + ")";
            } else {
                names.emplace_back(written.name);
                own = &written;
            }
        }
        return "The output format: " + listed(names, " or ") + ". Needed with --out-dir.";
    }();
    return text.c_str();
}

const char* resizeText() {
    static const std::string text = [] {
        std::string out =
            "Resize to fit inside a size, keeping the aspect ratio, rounded to the nearest pixel: "
            "W (a width), xH (a height) or WxH; WxH! makes exactly W x H; WxH^ covers W x H, "
            "keeping the aspect ratio, so that --extent WxH then crops what overflows (W^ "
            "covers W x W); N% scales both sides by N percent, N%xM% the width by N and the "
            "height by M. After a size, > only shrinks and < only enlarges, side by side: a "
            "side the size would make longer (shorter) keeps the source's length. Sizes are "
            "as ImageMagick's -resize gives them; quote ^, > and < from the shell. Shrinking "
            "averages areas, enlarging interpolates.";
        // Adds one sentence for each built reader whose shrinks text is not empty, so a build
        // without that reader does not promise the faster decoding.
        for (const FormatRow& row : formatTable()) {
            if (row.reader.built && *row.shrinks != 0) {
                out += std::string(" A ") + row.name + " shrunk by 2 or more is decoded at " +
                       row.shrinks + " of its size first.";
            }
        }
        return out;
    }();
    return text.c_str();
}

}  // namespace xbmcli
