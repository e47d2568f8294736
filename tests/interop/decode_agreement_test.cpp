// Real files, and files the other writers make, read through our module to the pixels that
// libX11 and netpbm read from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "interop/peers.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using interop::difference;
using interop::Image;
using interop::Reading;

xbmhost::Module openModule() { return xbmhost::Module::open(XBM_MODULE_PATH); }

// A macro rather than a function, because ASSERT_EQ returns from the function it stands in: here
// that ends the test itself. A missing peer therefore fails the test and does not skip it.
#define REQUIRE_PEERS() ASSERT_EQ(interop::missingPeers(), "")

// Our reading against libX11's and xbmtopbm's; `want`, when given, is the image the file was
// made from.
void expectSameAsPeers(const xbmhost::Module& module, const std::string& file,
                       const std::string& scratch, const Image* want = nullptr) {
    SCOPED_TRACE(file);
    // The ledger spans the module's read alone: it is created just before and checked before a
    // peer runs.
    xbmtest::Ledger ledger;
    const Reading ours = interop::readWithModule(module, file);
    EXPECT_LEDGER_BALANCED(ledger);
    const Reading x11 = interop::readWithLibX11(file);
    const Reading netpbm = interop::readWithXbmtopbm(file, scratch);
    // An ASSERT in this helper leaves only the helper, so a caller that loops over files goes on
    // to the next one. The comparisons below need an image from both sides, hence the stop.
    ASSERT_TRUE(ours.read) << file << ": module refused it: " << ours.detail;
    ASSERT_TRUE(x11.read) << file << ": libX11 refused it: " << x11.detail;
    // A reading can count as read and still carry a size that cannot be used, so this is ruled out
    // before the pixels are compared.
    ASSERT_FALSE(x11.sizeUnusable) << file << ": libX11 says " << x11.detail;
    EXPECT_EQ(difference(ours.image, x11.image), "") << file << ": module against libX11";
    ASSERT_TRUE(netpbm.read) << file << ": xbmtopbm refused it: " << netpbm.detail;
    EXPECT_EQ(difference(ours.image, netpbm.image), "") << file << ": module against xbmtopbm";
    // Agreement among the readers would not show that all of them are wrong in the same way; the
    // source image does, where the caller has one.
    if (want != nullptr) {
        EXPECT_EQ(difference(ours.image, *want), "") << file << ": module against the source image";
    }
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error_code overload a folder that cannot be opened gives an empty list instead of
    // an exception. Callers that need files must check for that themselves. Subfolders are not
    // entered.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting gives the same order of comparisons and of printed
    // names on each run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

TEST(DecodeAgreement, EveryFileOfXbitmaps) {
    REQUIRE_PEERS();
    const auto module = openModule();
    xbmtest::ScratchDir scratch;
    const std::vector<std::string> files = filesIn("/usr/include/X11/bitmaps");
    // Without this check an absent folder would give an empty loop and a test that passes having
    // compared nothing.
    ASSERT_FALSE(files.empty()) << "xbitmaps ships no files in /usr/include/X11/bitmaps";
    std::vector<std::string> names;
    for (const std::string& file : files) {
        expectSameAsPeers(module, file, scratch.path());
        names.push_back(fs::path(file).filename().string());
    }
    std::cout << "compared " << files.size()
              << " files of /usr/include/X11/bitmaps: " << joined(names) << "\n";
    RecordProperty("files", joined(names));
}

// The array's name when the declaration does not use the defines' prefix + "_bits", else "".
// Such a file is refused on purpose: the module looks for the array the defines name.
std::string foreignArrayName(const std::string& text) {
    // Works on the first define only. For a text with "#define u_width 8" and "static char
    // v_bits[]", the name is u_width, the key u_bits, and since that key occurs nowhere the result
    // is "v_bits (the defines name u_bits)".
    const size_t define = text.find("#define");
    if (define == std::string::npos) return "";
    // The 7 is the length of "#define". If nothing follows it, nameStart is npos, the next search
    // then finds nothing either, and the check after both returns "".
    const size_t nameStart = text.find_first_not_of(" \t", define + 7);
    const size_t nameEnd = text.find_first_of(" \t\r\n", nameStart);
    if (nameStart == std::string::npos || nameEnd == std::string::npos) return "";
    const std::string name = text.substr(nameStart, nameEnd - nameStart);
    // The last underscore ends the prefix, so my_icon_width gives my_icon and the key
    // my_icon_bits.
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) return "";
    const std::string key = name.substr(0, underscore) + "_bits";
    const size_t bracket = text.find("_bits[");
    if (bracket == std::string::npos || text.find(key) != std::string::npos) return "";
    // If no blank comes before the bracket position, npos + 1 wraps to 0 and the name starts at
    // the beginning of the text. The 5 below takes in "_bits" and leaves out the "[".
    const size_t start = text.find_last_of(" \t", bracket) + 1;
    return text.substr(start, bracket + 5 - start) + " (the defines name " + key + ")";
}

// What the installed packages ship as XBM files, by their own file lists.
std::vector<std::string> packagedXbmFiles() {
    // A set, since more than one list may name the same path; it also returns the paths sorted.
    std::set<std::string> found;
    for (const std::string& list : filesIn("/var/lib/dpkg/info")) {
        // The length is tested first, because size() - 5 would wrap for a shorter path.
        if (list.size() < 5 || list.compare(list.size() - 5, 5, ".list") != 0) continue;
        std::istringstream lines(interop::fileBytes(list));
        for (std::string path; std::getline(lines, path);) {
            std::string lower = path;
            // Only the copy is lower-cased, for the name test; the path keeps its case for opening
            // the file. The unsigned char parameter matters because tolower is undefined for
            // negative values other than EOF.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const bool named = lower.ends_with(".xbm") || lower.ends_with(".bm") ||
                               lower.find("/bitmaps/") != std::string::npos;
            // Files under this folder belong to the test above and would be compared twice.
            if (!named || path.starts_with("/usr/include/X11/bitmaps/")) continue;
            std::error_code error;
            // Both calls use the error_code overload, so a listed path that is gone is passed
            // over. If file_size fails it returns the largest value, which is above the limit of
            // 1,048,576 bytes and skips the file too.
            if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > (1u << 20))
                continue;
            const std::string text = interop::fileBytes(path);
            // The name alone proves little, as a bitmaps folder may hold other kinds of file, so
            // the text must show both marks of an XBM.
            if (text.find("#define") == std::string::npos ||
                text.find("_bits") == std::string::npos)
                continue;
            found.insert(path);
        }
    }
    return {found.begin(), found.end()};
}

TEST(DecodeAgreement, EveryXbmFileOtherPackagesShip) {
    REQUIRE_PEERS();
    const auto module = openModule();
    xbmtest::ScratchDir scratch;
    // filesIn hides a missing folder, so it is checked here. Finding no XBM files in the lists is
    // not a failure.
    ASSERT_TRUE(fs::is_directory("/var/lib/dpkg/info")) << "no package lists to search";
    const std::vector<std::string> files = packagedXbmFiles();
    std::vector<std::string> compared;
    std::vector<std::string> refused;
    for (const std::string& file : files) {
        // This decides which rule the file is held to: with "" all readers must agree on it, with
        // a name the module must refuse it with FLT_ERR_TEXT.
        const std::string foreign = foreignArrayName(interop::fileBytes(file));
        if (foreign.empty()) {
            expectSameAsPeers(module, file, scratch.path());
            compared.push_back(file);
            continue;
        }
        int32_t code = 0;
        xbmtest::Ledger ledger;
        const Reading ours = interop::readWithModule(module, file, &code);
        EXPECT_LEDGER_BALANCED(ledger);
        EXPECT_EQ(code, FLT_ERR_TEXT) << file << ": array " << foreign << ", have " << ours.detail;
        const Reading x11 = interop::readWithLibX11(file);
        // That libX11 takes the file shows the refusal comes from the module's stricter rule on
        // names, not from a broken file.
        EXPECT_TRUE(x11.read) << file << ": libX11 reads any *_bits array, have " << x11.detail;
        refused.push_back(file + " [array " + foreign + "]");
    }
    std::cout << "compared " << compared.size() << " packaged files: " << joined(compared) << "\n"
              << "refused on purpose, libX11 reads them: " << refused.size() << ": "
              << joined(refused) << "\n";
    RecordProperty("compared", joined(compared));
    RecordProperty("refused", joined(refused));
}

// Writers of XBM files, each fed PBM images.
enum class Writer { Pbmtoxbm, PbmtoxbmX10, ImageMagick, Pillow };

// These strings also become test name suffixes, where GoogleTest accepts only letters, digits and
// underscores.
std::string writerName(Writer writer) {
    switch (writer) {
        case Writer::Pbmtoxbm:
            return "pbmtoxbm";
        case Writer::PbmtoxbmX10:
            return "pbmtoxbm_x10";
        case Writer::ImageMagick:
            return "ImageMagick";
        case Writer::Pillow:
            return "Pillow";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Writer.
// Failures then print the name instead of a number.
void PrintTo(Writer writer, std::ostream* out) { *out << writerName(writer); }

struct Size {
    int32_t width;
    int32_t height;
};

// Odd widths on both sides of the element sizes, and rows far longer than a line.
constexpr Size kSizes[] = {{1, 1},  {1, 9},  {2, 3},    {7, 3},    {8, 8},
                           {9, 5},  {15, 2}, {16, 16},  {17, 3},   {31, 4},
                           {33, 7}, {64, 1}, {100, 37}, {1169, 4}, {4099, 33}};

class WrittenBy : public ::testing::TestWithParam<Writer> {};

TEST_P(WrittenBy, ReadsAsLibX11AndXbmtopbmReadIt) {
    REQUIRE_PEERS();
    const Writer writer = GetParam();
    const auto module = openModule();
    xbmtest::ScratchDir scratch;
    std::vector<Image> images;
    std::vector<std::string> pbms;
    std::vector<std::string> xbms;
    for (size_t i = 0; i < std::size(kSizes); ++i) {
        // The third argument cycles through 0 to 4 while the fourth differs for each size. The
        // sizes are all different, so the file names made from them do not collide.
        const Size size = kSizes[i];
        images.push_back(interop::pattern(size.width, size.height, static_cast<int>(i % 5),
                                          static_cast<uint32_t>(i + 1)));
        const std::string stem =
            "img_" + std::to_string(size.width) + "x" + std::to_string(size.height);
        pbms.push_back(scratch.write(stem + ".pbm", interop::pbmBytes(images.back())));
        // Only the path is settled here; the writer chosen below creates the file.
        xbms.push_back(scratch.path() + "/" + stem + ".xbm");
    }

    // images, pbms, xbms and errors share one index. Pillow takes the whole batch in one call, the
    // other writers one file at a time.
    std::vector<std::string> errors(pbms.size());
    if (writer == Writer::Pillow) {
        errors = interop::writeWithPillow(pbms, xbms, scratch.path());
    } else {
        for (size_t i = 0; i < pbms.size(); ++i) {
            errors[i] =
                writer == Writer::ImageMagick
                    ? interop::writeWithImageMagick(pbms[i], xbms[i])
                    : interop::writeWithPbmtoxbm(pbms[i], xbms[i], writer == Writer::PbmtoxbmX10);
        }
    }
    for (size_t i = 0; i < pbms.size(); ++i) {
        // An empty string means success. The first error ends the test, since that file could not
        // be read back.
        ASSERT_EQ(errors[i], "") << writerName(writer) << " could not write " << xbms[i];
        // Pillow writes its white as the set bit, so its files hold the negative of the image.
        const Image want = writer == Writer::Pillow ? images[i].inverted() : images[i];
        expectSameAsPeers(module, xbms[i], scratch.path(), &want);
    }
    if (writer == Writer::PbmtoxbmX10) {
        // Without this, a flag that had no effect would leave this run a mere repeat of the plain
        // pbmtoxbm one.
        EXPECT_NE(interop::fileBytes(xbms.front()).find("short"), std::string::npos)
            << "pbmtoxbm -x10 wrote no 16-bit array";
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, WrittenBy,
                         ::testing::Values(Writer::Pbmtoxbm, Writer::PbmtoxbmX10,
                                           Writer::ImageMagick, Writer::Pillow),
                         [](const ::testing::TestParamInfo<Writer>& param) {
                             // Gives test names that end in the writer, such as /Pillow, instead
                             // of an index.
                             return writerName(param.param);
                         });

}  // namespace
