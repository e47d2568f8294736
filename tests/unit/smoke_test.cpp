/*
 * Loads a ten by two image through the module, checks its rows, saves it and compares the written
 * text, one pass through both directions.
 */
#include <gtest/gtest.h>

#include "xbmfilter/filterhost.h"
#include "support/fixtures.h"

namespace {

TEST(Smoke, LoadsAndSavesTheTenByTwoExample) {
    xbmtest::ScratchDir dir;
    const std::string in = dir.write("a.xbm",
                                     "#define a_width 10\n#define a_height 2\n"
                                     "static char a_bits[] = {\n 0x01, 0x80,\n 0xff, 0x03 };\n");
    auto module = xbmhost::Module::open(XBM_MODULE_PATH);
    xbmhost::Bitmap bitmap;
    xbmtest::Ledger ledger;
    ASSERT_TRUE(module.load(in, bitmap).ok());
    // File bytes hold the leftmost pixel in bit 0, rows in bit 7: 0x01 becomes 0x80.
    EXPECT_EQ(bitmap.row(0)[0], 0x80);
    EXPECT_EQ(bitmap.row(0)[1], 0x01);
    EXPECT_EQ(bitmap.row(1)[0], 0xFF);
    EXPECT_EQ(bitmap.row(1)[1], 0xC0);
    // Space and dot become underscores in the saved names.
    const std::string out = dir.path() + "/my pic.xbm";
    ASSERT_TRUE(module.save(out, bitmap).ok());
    EXPECT_LEDGER_BALANCED(ledger);
    EXPECT_EQ(xbmtest::readFile(out),
              "#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
              "static unsigned char my_pic_xbm_bits[] = { \n 0x01 , 0x80 ,\n 0xff , 0x03 }; \n");
}

}  // namespace
