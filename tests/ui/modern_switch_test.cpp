// ModernSwitch: thumb placement for programmatic states, the 200 ms slide on user clicks (driven
// by a hand-moved animation clock), reversal mid-slide, and the painted track and thumb.

#include "modern_switch.h"
#include "ui_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

using test::colour_distance;
using test::describe;

constexpr qreal kOff = ModernSwitch::kThumbOff;
constexpr qreal kOn = ModernSwitch::kThumbOn;

class ModernSwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sw.move(test::kOffscreenScreen.topLeft() + QPoint(20, 20));
        sw.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sw));
    }
    void click() { QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(22, 12)); }

    test::ManualAnimationClock clock;
    ModernSwitch sw;
};

TEST_F(ModernSwitchTest, FreshSwitchIsOffSizedAndCheckable) {
    EXPECT_TRUE(sw.isCheckable());
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.size(), QSize(44, 24));
    EXPECT_EQ(sw.minimumSize(), sw.maximumSize());
    EXPECT_EQ(sw.thumb_pos(), kOff);
    EXPECT_EQ(sw.active_color(), QColor(Theme::ACCENT_GREEN));
}

TEST_F(ModernSwitchTest, ProgrammaticStateMovesThumbAtOnceAndCancelsASlide) {
    sw.setChecked(true);
    EXPECT_EQ(sw.thumb_pos(), kOn);
    sw.setChecked(false);
    EXPECT_EQ(sw.thumb_pos(), kOff);

    click();  // starts a slide towards the right end
    clock.advance_ms(50);
    ASSERT_GT(sw.thumb_pos(), kOff);
    ASSERT_LT(sw.thumb_pos(), kOn);

    sw.setChecked(false);  // the program overrides the user mid-slide
    EXPECT_EQ(sw.thumb_pos(), kOff);
    clock.advance_ms(300);
    EXPECT_EQ(sw.thumb_pos(), kOff) << "a cancelled slide must not go on moving the thumb";
}

TEST_F(ModernSwitchTest, UserClickFlipsTrackAtOnceAndSlidesThumbOver200ms) {
    sw.setChecked(true);
    click();
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.thumb_pos(), kOn) << "the slide starts where the thumb is";

    // Qt may add a millisecond of wall time when its animation clock starts; the checks leave
    // room for that.
    clock.advance_ms(50);  // InOutCubic at a quarter: 4 * 0.25^3 = 1/16 of the way
    EXPECT_NEAR(sw.thumb_pos(), kOn - (kOn - kOff) / 16, 0.5);
    clock.advance_ms(50);  // half time, half way
    EXPECT_NEAR(sw.thumb_pos(), (kOff + kOn) / 2, 0.5);
    clock.advance_ms(90);
    EXPECT_GT(sw.thumb_pos(), kOff) << "still sliding before 200 ms";
    clock.advance_ms(20);
    EXPECT_EQ(sw.thumb_pos(), kOff);
    clock.advance_ms(100);
    EXPECT_EQ(sw.thumb_pos(), kOff);
}

TEST_F(ModernSwitchTest, SecondClickMidSlideReversesFromWhereTheThumbIs) {
    click();
    ASSERT_TRUE(sw.isChecked());
    clock.advance_ms(60);
    const qreal reached = sw.thumb_pos();
    ASSERT_GT(reached, kOff);
    ASSERT_LT(reached, kOn);

    click();
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.thumb_pos(), reached) << "no jump when the slide turns round";
    clock.advance_ms(20);
    EXPECT_LT(sw.thumb_pos(), reached);
    EXPECT_GT(sw.thumb_pos(), kOff);
    clock.advance_ms(190);  // a full 200 ms run from the turning point
    EXPECT_EQ(sw.thumb_pos(), kOff);
}

TEST_F(ModernSwitchTest, KeyboardActivationSlidesLikeAClick) {
    sw.setFocus();
    QTest::keyClick(&sw, Qt::Key_Space);
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(sw.thumb_pos(), kOff);
    clock.advance_ms(200);
    EXPECT_EQ(sw.thumb_pos(), kOn);
}

TEST_F(ModernSwitchTest, PaintsTrackColourAndThumbAtItsPosition) {
    struct Case {
        bool checked;
        const char* name;
        QPoint thumb_centre;
        QPoint track_point;  // track, clear of the thumb
        QColor track;
    };
    const Case cases[] = {
        {true, "switch-on", {32, 12}, {10, 12}, QColor(Theme::ACCENT_GREEN)},
        {false, "switch-off", {12, 12}, {34, 12}, QColor(ModernSwitch::kTrackOffColor)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw.setChecked(c.checked);
        const QImage image = test::render_and_save(sw, c.name);
        const QColor thumb = image.pixelColor(c.thumb_centre);
        const QColor track = image.pixelColor(c.track_point);
        EXPECT_LE(colour_distance(thumb, Qt::white), 2) << describe(thumb);
        EXPECT_LE(colour_distance(track, c.track), 2) << describe(track);
        // The thumb keeps 3 px from the top: row 2 above its centre is track, row 3 is thumb.
        EXPECT_LE(colour_distance(image.pixelColor(c.thumb_centre.x(), 1), c.track), 2);
    }
}

}  // namespace
}  // namespace parlomi
