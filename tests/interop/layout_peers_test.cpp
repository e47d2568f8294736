// The layouts of XBM text the program writes beside the module's: the x11 layout opens in every
// peer, black as black, and every layout, named after any file name, is C that gcc and g++
// compile (the firmware layout with its program-memory attribute defined away, as on a host).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "interop/peers.h"
#include "support/fixtures.h"

namespace {

using interop::Image;
using interop::Reading;

TEST(LayoutPeers, EveryPeerOpensTheX11Layout) {
    ASSERT_EQ(interop::missingPeers(), "");
    xbmtest::ScratchDir dir;
    struct Case {
        int32_t width;
        int32_t height;
        int pattern;
    };
    // Widths around a byte, two bytes, and a wide one of many lines of entries a row.
    const Case cases[] = {{1, 3, 0}, {7, 5, 0}, {8, 4, 3}, {9, 9, 0}, {16, 16, 4}, {1021, 6, 0}};
    std::vector<std::string> files;
    std::vector<Image> pictures;
    for (const Case& c : cases) {
        const Image picture =
            interop::pattern(c.width, c.height, c.pattern, 7u + static_cast<uint32_t>(c.width));
        std::string name = "w";
        name += std::to_string(c.width);
        const std::string in = dir.write(name + ".pbm", interop::pbmBytes(picture));
        const std::string out = dir.path() + "/" + name + ".xbm";
        const auto run = xbmtest::runXbm({"convert", "--layout", "x11", in, out});
        ASSERT_EQ(run.status, 0) << run.err;
        files.push_back(out);
        pictures.push_back(picture);
    }
    const std::vector<Reading> pillow = interop::readWithPillow(files, dir.path());
    for (size_t i = 0; i < files.size(); ++i) {
        const Image& want = pictures[i];
        const std::pair<const char*, Reading> readings[] = {
            {"libX11", interop::readWithLibX11(files[i])},
            {"netpbm", interop::readWithXbmtopbm(files[i], dir.path())},
            {"ImageMagick", interop::readWithImageMagick(files[i], dir.path())},
            {"gdk-pixbuf", interop::readWithGdkPixbuf(files[i], dir.path())},
            // A set bit is Pillow's 255, and the program sets the bits of black pixels.
            {"Pillow", pillow[i]},
        };
        for (const auto& [peer, reading] : readings) {
            ASSERT_TRUE(reading.read) << peer << " refused " << files[i] << ": " << reading.detail;
            EXPECT_EQ(interop::difference(reading.image, want), "")
                << peer << " on " << want.width << " x " << want.height;
        }
    }
}

// C that includes the file and uses its three names, so that a compiler proves each is there.
std::string userOf(const std::string& header, const std::string& id) {
    return "#include \"" + header + "\"\nunsigned long pixels(void) {\n    return " + id +
           "_width * " + id + "_height + sizeof " + id + "_bits;\n}\n";
}

TEST(LayoutPeers, EveryLayoutOfEveryNameCompiles) {
    if (std::string(XBM_PEER_GCC).empty() || std::string(XBM_PEER_GXX).empty()) {
        GTEST_SKIP() << "gcc or g++ was not found at configure time";
    }
    struct Name {
        const char* base;
        const char* id;
    };
    const Name names[] = {{"9lives", "_9lives"},
                          {"128x64", "_128x64"},
                          {"my-icon", "my_icon"},
                          {"\xe6\x97\xa5\xe6\x9c\xac", "______"}};
    struct Layout {
        const char* layout;  // null: none asked
        const char* extension;
    };
    const Layout layouts[] = {
        {"module", ".xbm"}, {"x11", ".xbm"}, {"firmware", ".xbm"}, {nullptr, ".h"}};
    const xbmtest::Pixels picture = xbmtest::pattern(13, 5, 3);
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("in.pbm", xbmtest::pbmBytes(picture));
    for (const Name& name : names) {
        for (const Layout& layout : layouts) {
            xbmtest::ScratchDir place;
            const std::string out = place.path() + "/" + name.base + layout.extension;
            std::vector<std::string> args = {"convert", in, out};
            if (layout.layout != nullptr) args.insert(args.end(), {"--layout", layout.layout});
            const auto run = xbmtest::runXbm(args);
            const std::string what = std::string(name.base) + layout.extension + " (" +
                                     (layout.layout != nullptr ? layout.layout : "default") + ")";
            ASSERT_EQ(run.status, 0) << what << ": " << run.err;
            const std::string text = xbmtest::readFile(out);
            EXPECT_EQ(text.rfind(std::string("#define ") + name.id + "_width 13", 0), 0u)
                << what << ":\n"
                << text;
            // A .h is firmware text unless the layout says otherwise.
            const bool firmware =
                layout.layout == nullptr || std::string(layout.layout) == "firmware";
            EXPECT_EQ(text.find(std::string("static const unsigned char ") + name.id +
                                "_bits[] PROGMEM = {") != std::string::npos,
                      firmware)
                << what << ":\n"
                << text;
            const std::string user = place.write("user.c", userOf(out, name.id));
            for (const char* compiler : {XBM_PEER_GCC, XBM_PEER_GXX}) {
                std::vector<std::string> compile = {compiler};
                if (std::string(compiler) == XBM_PEER_GXX)
                    compile.insert(compile.end(), {"-x", "c++"});
                compile.insert(compile.end(), {"-Wall", "-Werror", "-pedantic-errors", "-DPROGMEM=",
                                               "-c", user, "-o", place.path() + "/user.o"});
                const auto compiled = xbmtest::runProgram(compile);
                EXPECT_EQ(compiled.status, 0) << compiler << " on " << what << ":\n"
                                              << compiled.err << text;
            }
            EXPECT_EQ(xbmtest::readXbm(xbmtest::module(), out), picture) << what;
        }
    }
}

}  // namespace
