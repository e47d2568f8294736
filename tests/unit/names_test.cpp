// The bytes of a Windows name (xbmbase/utf.h): a lone surrogate in its WTF-8 form, a byte that
// is not UTF-8 as U+DC00 + byte as on POSIX systems, and the two directions inverses, on every
// platform's build alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "unit/unit_helpers.h"
#include "xbmbase/utf.h"

namespace {

struct NameCase {
    const char* what;
    std::u16string utf16;
    const char* bytes;  // null: the name has no bytes
};

TEST(WindowsNames, LoneSurrogatesHaveTheirWtf8Form) {
    const NameCase cases[] = {
        {"plain", u"a.xbm", "a.xbm"},
        {"a pair is one character", u"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u".xbm",
         "a\xed\xa0\x80.xbm"},
        {"lone high at the end", std::u16string(u"a") + char16_t(0xDBFF), "a\xed\xaf\xbf"},
        {"two lone highs", std::u16string(u"") + char16_t(0xD800) + char16_t(0xDBFF) + u"b",
         "\xed\xa0\x80\xed\xaf\xbf"
         "b"},
        {"lone low surrogate", std::u16string(u"") + char16_t(0xDC00) + u"b",
         "\xed\xb0\x80"
         "b"},
        {"the highest lone low", std::u16string(u"") + char16_t(0xDFFF), "\xed\xbf\xbf"},
        {"a low and a high: no pair", std::u16string(u"") + char16_t(0xDE00) + char16_t(0xD83D),
         "\xed\xb8\x80\xed\xa0\xbd"},
        {"a byte that is not UTF-8", std::u16string(u"a") + char16_t(0xDCFF), "a\xff"},
        {"escaped bytes that spell UTF-8",
         std::u16string(u"") + char16_t(0xDCC3) + char16_t(0xDCA9), nullptr},
        {"escaped bytes that spell a lone surrogate",
         std::u16string(u"") + char16_t(0xDCED) + char16_t(0xDCA0) + char16_t(0xDC80), nullptr},
    };
    for (const NameCase& c : cases) {
        std::string out;
        const bool has = xbmbase::wtf8FromUtf16(c.utf16, out);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(has) << c.what << ": have " << xbmtest::show(out);
            continue;
        }
        ASSERT_TRUE(has) << c.what;
        EXPECT_EQ(out, c.bytes) << c.what;
        EXPECT_EQ(xbmbase::wtf8ToUtf16(c.bytes), c.utf16) << c.what;
    }
}

// Every byte string of up to four bytes from those that make UTF-8, encoded surrogates and
// bytes that are neither, and every UTF-16 text of up to three units from plain characters and
// surrogates of every kind: bytes come back as themselves, and a text without escaped bytes
// always has bytes.
TEST(WindowsNames, BothDirectionsAreInverses) {
    const std::string byteSet = "a\x80\xa0\xaf\xb0\xb2\xbf\xc3\xa9\xed\xf0\x9f";
    std::vector<std::string> strings = {""};
    for (size_t length = 1, from = 0; length <= 4; ++length) {
        const size_t to = strings.size();
        for (size_t i = from; i < to; ++i) {
            for (const char b : byteSet) strings.push_back(strings[i] + b);
        }
        from = to;
    }
    for (const std::string& bytes : strings) {
        std::string back;
        ASSERT_TRUE(xbmbase::wtf8FromUtf16(xbmbase::wtf8ToUtf16(bytes), back))
            << xbmtest::show(bytes);
        EXPECT_EQ(back, bytes) << xbmtest::show(bytes);
    }
    const std::u16string units = u"a\xe9\xd800\xdbff\xdc00\xdfff\xd83d\xde00";
    std::vector<std::u16string> texts = {u""};
    for (size_t length = 1, from = 0; length <= 3; ++length) {
        const size_t to = texts.size();
        for (size_t i = from; i < to; ++i) {
            for (const char16_t u : units) texts.push_back(texts[i] + u);
        }
        from = to;
    }
    for (const std::u16string& text : texts) {
        std::string bytes;
        ASSERT_TRUE(xbmbase::wtf8FromUtf16(text, bytes)) << text.size() << " units";
        EXPECT_EQ(xbmbase::wtf8ToUtf16(bytes), text) << xbmtest::show(bytes);
    }
}

}  // namespace
