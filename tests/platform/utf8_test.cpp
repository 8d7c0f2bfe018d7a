/*
 * Checks that decode_utf8 turns sequences of one to four bytes into code points and throws Error
 * on malformed ones, and that encode_utf16 gives two units above U+FFFF.
 */
#include "utf8.h"
#include "platform_error.h"

#include <gtest/gtest.h>

namespace parlomi::platform {
namespace {

TEST(Utf8, DecodesEveryLength) {
    EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"aé€😀");
    EXPECT_EQ(decode_utf8(""), U"");
}

TEST(Utf8, RejectsMalformedText) {
    for (const std::string& bad : {
             std::string("\xC3"),              // truncated
             std::string("\xC3\x28"),          // bad continuation
             std::string("\xC0\xAF"),          // overlong
             std::string("\xED\xA0\x80"),      // surrogate
             std::string("\xF4\x90\x80\x80"),  // above U+10FFFF
             std::string("\xFF"),
         }) {
        EXPECT_THROW(decode_utf8(bad), Error);
    }
}

TEST(Utf8, EncodesSurrogatePairsAboveTheBasicPlane) {
    // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D, the lower ten, 0x200,
    // give DE00.
    EXPECT_EQ(encode_utf16(U"aé€😀"), u"aé€\xD83D\xDE00");
}

}  // namespace
}  // namespace parlomi::platform
