// ModernFrame and ModernSlider: their identity, shadow and painted look.

#include "modern_frame.h"
#include "modern_slider.h"
#include "theme.h"
#include "ui_test_support.h"

#include <QGraphicsDropShadowEffect>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

using test::colour_distance;
using test::describe;

// Checks the card frame and the slider, first by their properties and then by their pixels. Each
// painting test renders the widget to an image, works out from the layout or the style where a
// part lies, and samples colours there. The comparisons allow a small colour distance, because
// smoothed edges and shadows do not give exact values.
TEST(ModernFrameTest, NamedCardWithOwnedDropShadow) {
    ModernFrame frame;
    EXPECT_EQ(frame.objectName(), "premiumFrame");
    EXPECT_EQ(frame.styleSheet(),
              "#premiumFrame { background-color: #16161e; "
              "border: 1px solid rgba(100, 100, 150, 0.2); border-radius: 12px; }");

    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(frame.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    // The effect belongs to the frame and is deleted with it.
    EXPECT_EQ(shadow->parent(), &frame);
    EXPECT_EQ(shadow->blurRadius(), 25.0);
    EXPECT_EQ(shadow->offset(), QPointF(0, 8));
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 180));
}

TEST(ModernFrameTest, PaintsCardColourWithRoundedCornersAndShadowBelow) {
    QWidget host;
    // With an opaque host, the rounded corner and the shadow would be mixed into its background
    // and their alpha could not be measured.
    host.setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(&host);
    // The margins give the shadow room to be drawn around the card.
    layout->setContentsMargins(30, 30, 30, 30);
    auto* frame = new ModernFrame;
    layout->addWidget(frame);
    host.resize(260, 160);
    host.show();

    const QImage image = test::render_and_save(host, "modern-frame");
    const QRect card = frame->geometry();
    const QColor centre = image.pixelColor(card.center());
    EXPECT_LE(colour_distance(centre, QColor(Theme::BG_CARD)), 2) << describe(centre);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_LT(image.pixelColor(card.topLeft()).alpha(), 128) << "the corner is rounded off";
    const QColor below = image.pixelColor(card.center().x(), card.bottom() + 6);
    EXPECT_GT(below.alpha(), 40) << "shadow beneath the card: " << describe(below);
    EXPECT_LT(below.red() + below.green() + below.blue(), 60) << describe(below);
}

TEST(ModernSliderTest, CyanHandleWithWhiteRingCyanBeforeDarkAfter) {
    ModernSlider slider;
    EXPECT_EQ(slider.orientation(), Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(50);
    slider.resize(220, 30);
    slider.show();

    const QImage image = test::render_and_save(slider, "modern-slider");
    // The option is filled in by hand because the slider's own initStyleOption is protected.
    // Range, position and orientation must match the slider, or the style would report the handle
    // somewhere else.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.value();
    option.sliderValue = slider.value();
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderHandle, &slider);
    ASSERT_TRUE(handle.isValid());
    const int mid_y = handle.center().y();

    const QColor cyan(Theme::ACCENT_CYAN);
    const QColor centre = image.pixelColor(handle.center());
    EXPECT_LE(colour_distance(centre, cyan), 8) << describe(centre);
    // Going up from the centre, the first pixel that is not cyan belongs to the white ring.
    int y = handle.center().y();
    // Stops at row 0 at the latest, so the loop ends even if the whole column is cyan.
    while (y > 0 && colour_distance(image.pixelColor(handle.center().x(), y), cyan) <= 8) {
        --y;
    }
    const QColor ring = image.pixelColor(handle.center().x(), y);
    EXPECT_LE(colour_distance(ring, Qt::white), 30) << describe(ring) << " at row " << y;
    EXPECT_GE(handle.center().y() - y, 5) << "the cyan disc is wider than the ring";

    // Value 50 of 100 puts the handle near the middle of the 220 pixels, so 30 pixels to either
    // side is still on the groove.
    const QColor filled = image.pixelColor(handle.left() - 30, mid_y);
    const QColor unfilled = image.pixelColor(handle.right() + 30, mid_y);
    EXPECT_LE(colour_distance(filled, cyan), 8) << describe(filled);
    EXPECT_LE(colour_distance(unfilled, QColor(Theme::BG_DARK)), 8) << describe(unfilled);
}

}  // namespace
}  // namespace parlomi
