// Style-sheet fragments of the glass look and the choice of the interface font.

#include "modern_fonts.h"
#include "style_generator.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

// The whole string is compared, so order, spacing and the final semicolon all count. The first and
// third calls also pin the defaults: radius 12 and a border.
TEST(StyleGeneratorTest, GlassCardIsABareDeclarationListInFixedOrder) {
    EXPECT_EQ(StyleGenerator::get_glass_card(),
              "background-color: rgba(22, 22, 30, 0.7); border-radius: 12px; "
              "border: 1px solid rgba(100, 100, 150, 0.2);");
    EXPECT_EQ(StyleGenerator::get_glass_card(20, false),
              "background-color: rgba(22, 22, 30, 0.7); border-radius: 20px; border: none;");
    EXPECT_EQ(StyleGenerator::get_glass_card(24),
              "background-color: rgba(22, 22, 30, 0.7); border-radius: 24px; "
              "border: 1px solid rgba(100, 100, 150, 0.2);");
}

TEST(StyleGeneratorTest, GlowBorderIsOneDeclaration) {
    EXPECT_EQ(StyleGenerator::get_glow_border(), "border: 1px solid #00f2ff;");
    EXPECT_EQ(StyleGenerator::get_glow_border("#7000ff"), "border: 1px solid #7000ff;");
}

// The order of the available list does not matter: "DejaVu Sans" comes first in the first case,
// yet "Inter" is chosen. Names must match in full and in case, so "inter" and "Segoe UI Variable"
// count for nothing, and "Arial" is returned although the list lacks it.
TEST(ModernFontsTest, FirstPreferredFamilyPresentByExactNameWins) {
    struct Case {
        QStringList available;
        QString expected;
    };
    const Case cases[] = {
        {{"DejaVu Sans", "Inter", "Segoe UI"}, "Inter"},
        {{"Segoe UI", "Segoe UI Variable Text"}, "Segoe UI Variable Text"},
        {{"sans-serif", "Segoe UI"}, "Segoe UI"},
        {{"sans-serif"}, "sans-serif"},
        {{"inter", "SEGOE UI", "Segoe UI Variable"}, "Arial"},  // other case, other name
        {{}, "Arial"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_modern_font_family(c.available), c.expected)
            << c.available.join(", ").toStdString();
    }
}

// The expected family is worked out from the fonts installed on the machine running the test, so
// no particular font has to be present.
TEST(ModernFontsTest, LoadedFontIsTenPointsOfTheSystemChoice) {
    const QFont font = load_modern_fonts();
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_EQ(font.family(), choose_modern_font_family(QFontDatabase::families()));
}

}  // namespace
}  // namespace parlomi
