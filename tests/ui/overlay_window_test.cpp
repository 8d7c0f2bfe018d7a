// OverlayWindow on the offscreen platform: its widget tree, the status text and dot colour, the
// opacity read at every show, the first-show placement, and the rendered pill in each state.

#include "overlay_window.h"
#include "audio_visualizer.h"
#include "config_manager.h"
#include "modern_fonts.h"
#include "modern_frame.h"
#include "style_generator.h"
#include "theme.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

using test::colour_distance;
using test::describe;

// The sheet is compared as a whole string, so a change of spacing or order in the window's own
// sheet fails the tests even if the dot looks the same. A radius of 7 on a 14 pixel square makes
// it a circle.
QString dot_sheet(const char* colour) {
    return QStringLiteral("background-color: %1; border-radius: 7px; border: 2px solid white;")
        .arg(colour);
}

// GoogleTest builds a new fixture for every test, so each starts with its own hidden window. The
// settings live in the ConfigManager singleton instead and outlast the test.
class OverlayWindowTest : public ::testing::Test {
  protected:
    // Puts back both settings the tests change. Otherwise the unusable opacity "half" or the "bar"
    // style would still be set when the next test in this process builds its window.
    void TearDown() override {
        ConfigManager::instance().set_bulk({{"opacity", 1.0}, {"visualizer_style", "line"}});
    }
    // Both lookups go by object name through the whole widget tree and give null when no child
    // bears it, so renaming either widget breaks nearly every test here.
    QLabel* label() const { return overlay.findChild<QLabel*>("statusLabel"); }
    QWidget* dot() const { return overlay.findChild<QWidget*>("statusDot"); }
    // An ASSERT needs a function returning void, and on failure it leaves this helper only: the
    // test is marked failed but its body goes on.
    void show_and_wait() {
        overlay.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    }

    OverlayWindow overlay;
};

TEST_F(OverlayWindowTest, BuiltHiddenAsAGlassPillWithDotLabelAndVisualizer) {
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.size(), QSize(320, 95));
    // Equal limits mean the window cannot be resized.
    EXPECT_EQ(overlay.minimumSize(), overlay.maximumSize());
    EXPECT_TRUE(overlay.windowFlags() & Qt::WindowStaysOnTopHint);

    // Searches by type alone, so it relies on the pill being the first ModernFrame in the tree.
    auto* pill = overlay.findChild<ModernFrame*>();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->styleSheet(),
              QStringLiteral("#pill { %1 }").arg(StyleGenerator::get_glass_card(24)))
        << "the card's rules name the pill alone, not its labels";
    EXPECT_EQ(pill->graphicsEffect(), nullptr)
        << "the window paints the pill's shadow from a cached picture";

    ASSERT_NE(dot(), nullptr);
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(dot()->size(), QSize(14, 14));
    EXPECT_EQ(dot()->styleSheet(), dot_sheet(Theme::ACCENT_CYAN));
    EXPECT_EQ(label()->text(), "READY");
    EXPECT_EQ(label()->font().family(), load_modern_fonts().family());
    ASSERT_NE(overlay.visualizer(), nullptr);
    EXPECT_EQ(overlay.visualizer()->height(), 30);
    // True at any depth, so a layout or container between the pill and the visualizer does no
    // harm.
    EXPECT_TRUE(pill->isAncestorOf(overlay.visualizer()));
}

TEST_F(OverlayWindowTest, PillShadowIsBlurredAndFallsBelowThePill) {
    const QRect pill(10, 10, 300, 75);
    const QImage shadow = OverlayWindow::pill_shadow(QSize(320, 95), pill);
    ASSERT_EQ(shadow.size(), QSize(320, 95));
    // bottom() is the last row inside, 10 + 75 - 1 = 84, so the two samples are rows 90 and 4,
    // each six rows outside the pill. Column 160 is the middle, far from the rounded corners,
    // which leaves the downward offset as the only difference between them.
    const int below = qAlpha(shadow.pixel(160, pill.bottom() + 6));
    const int above = qAlpha(shadow.pixel(160, pill.top() - 6));
    EXPECT_GT(below, 40) << "the shadow shows beneath the pill";
    EXPECT_LT(above, below) << "it is offset downwards";
    EXPECT_GT(above, 0) << "and blurred: it reaches above the pill too";
    // Under the pill's middle the blur can at most reach the full shadow strength, never add to
    // it.
    EXPECT_LE(qAlpha(shadow.pixel(160, 50)), ModernFrame::kShadowAlpha);
}

TEST_F(OverlayWindowTest, StatusIsShownUpperCasedWithTheDotColouredByContainment) {
    struct Case {
        QString status;
        QString shown;
        const char* colour;
    };
    // "Thinking about recording" holds both words and must be green, which fixes recording as the
    // match that wins. Text with neither word, the empty one included, falls back to cyan. "Größe"
    // grows by a letter, as ß has the upper case SS.
    const Case cases[] = {
        {"Recording", "RECORDING", Theme::ACCENT_GREEN},
        {"recording", "RECORDING", Theme::ACCENT_GREEN},
        {"Still rEcOrDiNg now", "STILL RECORDING NOW", Theme::ACCENT_GREEN},
        {"Thinking about recording", "THINKING ABOUT RECORDING", Theme::ACCENT_GREEN},
        {"Thinking", "THINKING", Theme::ACCENT_PURPLE},
        {"thinking...", "THINKING...", Theme::ACCENT_PURPLE},
        {"Ready", "READY", Theme::ACCENT_CYAN},
        {"Error", "ERROR", Theme::ACCENT_CYAN},
        {"Initializing...", "INITIALIZING...", Theme::ACCENT_CYAN},
        {QString::fromUtf8("Größe"), QString::fromUtf8("GRÖSSE"), Theme::ACCENT_CYAN},
        {"", "", Theme::ACCENT_CYAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // One window goes through all the cases, so each update must also replace the colour left
        // by the one before, as when "Ready" follows "thinking...".
        overlay.update_status(c.status);
        EXPECT_EQ(label()->text(), c.shown);
        EXPECT_EQ(dot()->styleSheet(), dot_sheet(c.colour));
        EXPECT_EQ(OverlayWindow::status_color(c.status), c.colour);
    }
}

TEST_F(OverlayWindowTest, LevelsGoToTheVisualizer) {
    overlay.update_visualizer(0.7f);
    // Exact equality on a float holds only if the level arrives without scaling or smoothing.
    EXPECT_EQ(overlay.visualizer()->amplitude(), 0.7f);
}

TEST_F(OverlayWindowTest, OpacitySettingIsReadAtEveryShow) {
    ConfigManager::instance().set("opacity", 0.4);
    show_and_wait();
    EXPECT_NEAR(overlay.windowOpacity(), 0.4, 0.01);

    ConfigManager::instance().set("opacity", 0.8);
    EXPECT_NEAR(overlay.windowOpacity(), 0.4, 0.01) << "no change until the next show";
    // Showing a window that is already visible does nothing, so it has to be hidden first for the
    // setting to be read again.
    overlay.hide();
    show_and_wait();
    EXPECT_NEAR(overlay.windowOpacity(), 0.8, 0.01);

    ConfigManager::instance().set("opacity", "half");  // unusable: shown opaque
    overlay.hide();
    show_and_wait();
    // The fallback is full opacity, not the 0.8 of the previous show.
    EXPECT_NEAR(overlay.windowOpacity(), 1.0, 0.01);
}

TEST_F(OverlayWindowTest, FirstShowPlacesAboveTheBottomAndLaterShowsKeepTheDraggedPlace) {
    // Test screen (100, 40) 1000x700: x = 100 + (1000 - 320) / 2, y = 40 + 699 - 95 - 15.
    show_and_wait();
    EXPECT_EQ(overlay.pos(), QPoint(440, 629));

    const QPoint dragged(250, 120);
    overlay.move(dragged);
    overlay.hide();
    show_and_wait();
    EXPECT_EQ(overlay.pos(), dragged);

    overlay.center_above_taskbar();  // the shell may still ask for it
    // An explicit call places the window afresh, whatever place it was dragged to.
    EXPECT_EQ(overlay.pos(), QPoint(440, 629));
}

// The input shape of the pill on an overlay surface: the pixels whose centre lies inside the
// rounded rectangle, nothing outside the rectangle.
TEST(OverlayShapeTest, TheRoundedShapeLeavesOutTheCornersOnly) {
    // The rectangle covers columns 10 to 309 and rows 10 to 84, as its right and bottom are the
    // last pixels inside.
    const QRect rect(10, 10, 300, 75);
    const int r = 24;
    const QRegion shape = OverlayWindow::rounded_shape(rect, r);
    struct Case {
        QPoint p;
        bool inside;
    };
    // The top left corner's circle has its centre at (34, 34). Pixel (16, 16) has its middle at
    // 16.5, so it is 17.5 away on each axis, about 24.7 in all and beyond the radius of 24; one
    // pixel further in it is 16.5 on each axis, about 23.3, and inside.
    const Case cases[] = {
        {rect.center(), true},
        {QPoint(rect.left(), rect.center().y()), true},  // the middle of each straight edge
        {QPoint(rect.right(), rect.center().y()), true},
        {QPoint(rect.center().x(), rect.top()), true},
        {QPoint(rect.center().x(), rect.bottom()), true},
        {QPoint(rect.left() + r, rect.top()), true},  // where the top edge's curve ends
        {QPoint(rect.left(), rect.top() + r), true},
        {rect.topLeft(), false},  // the four corner pixels
        {rect.topRight(), false},
        {rect.bottomLeft(), false},
        {rect.bottomRight(), false},
        {rect.topLeft() + QPoint(6, 6), false},  // its centre 24.7 from the circle's
        {rect.topLeft() + QPoint(7, 7), true},   // 23.3
        {rect.bottomRight() - QPoint(6, 6), false},
        {rect.topLeft() - QPoint(1, 0), false},  // outside the rectangle
        {QPoint(rect.right() + 1, rect.center().y()), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shape.contains(c.p), c.inside) << c.p.x() << "," << c.p.y();
    }
    // The cut corners do not shrink the bounds, since the straight edges still reach all four
    // sides.
    EXPECT_EQ(shape.boundingRect(), rect);
    // A radius of 0 leaves the rectangle whole.
    EXPECT_EQ(OverlayWindow::rounded_shape(QRect(0, 0, 10, 10), 0), QRegion(0, 0, 10, 10));
}

TEST(OverlayPlacementTest, CentredRoundedDownWithSixteenRowsLeftBelow) {
    struct Case {
        QRect available;
        QPoint expected;
    };
    // With the top panel the last row is 30 + 770 - 1 = 799, and 799 - 95 - 15 = 689, the same as
    // without it. In the narrow case (301 - 320) / 2 is -9.5, which must become -10, while C++
    // integer division would give -9.
    const Case cases[] = {
        {{0, 0, 1280, 800}, {480, 689}},
        {{0, 0, 1281, 800}, {480, 689}},   // 480.5 rounds down
        {{0, 30, 1280, 770}, {480, 689}},  // a top panel: same bottom
        {{0, 0, 1920, 1040}, {800, 929}},  // a 40 px bottom taskbar
        {{-1920, 0, 1920, 1080}, {-1120, 969}},
        {{0, 0, 301, 600}, {-10, 489}},  // narrower than the window: floor, not truncation
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OverlayWindow::above_taskbar_position(c.available, QSize(320, 95)), c.expected)
            << c.available.x() << "," << c.available.y() << " " << c.available.width() << "x"
            << c.available.height();
    }
}

// The rendered pill: dot colour at its centre, white status text, and the visualizer.
class OverlayPixelsTest : public OverlayWindowTest {
  protected:
    // Turns a point in a child widget into the window's coordinates, by which the rendered image
    // is read.
    QPoint in_overlay(const QWidget* w, QPoint p) const { return w->mapTo(&overlay, p); }

    int white_text_pixels(const QImage& image) const {
        const QRect r(in_overlay(label(), {0, 0}), label()->size());
        int count = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                // The comparison adds 0 or 1. The tight limit counts the solid parts of the
                // strokes and leaves out edge pixels blended with the card.
                count += colour_distance(image.pixelColor(x, y), Qt::white) < 25;
            }
        }
        return count;
    }
};

TEST_F(OverlayPixelsTest, EachStateWithBarsAndWithTheLine) {
    struct Case {
        const char* status;
        const char* style;
        float level;
        const char* dot_colour;
    };
    const Case cases[] = {
        {"Ready", "line", 0.0f, Theme::ACCENT_CYAN},
        {"Recording", "line", 0.0f, Theme::ACCENT_GREEN},
        {"Thinking", "line", 0.0f, Theme::ACCENT_PURPLE},
        {"Ready", "bar", 1.0f, Theme::ACCENT_CYAN},
        {"Recording", "bar", 1.0f, Theme::ACCENT_GREEN},
        {"Thinking", "bar", 1.0f, Theme::ACCENT_PURPLE},
    };
    // Shown once for all the cases, so each state is drawn over the settings and level of the one
    // before.
    show_and_wait();
    const AudioVisualizer* vis = overlay.visualizer();
    for (const Case& c : cases) {
        const std::string name = std::string("overlay-") + c.status + "-" + c.style;
        SCOPED_TRACE(name);
        ConfigManager::instance().set("visualizer_style", c.style);
        overlay.update_status(c.status);
        overlay.update_visualizer(c.level);
        // Steps the animation by hand, once per bar, so the picture does not depend on timing. The
        // samples below need the bars to be at full height by then.
        for (int i = 0; i < AudioVisualizer::kBars; ++i) {
            overlay.visualizer()->update_animation();
        }
        const QImage image = test::render_and_save(overlay, QString::fromStdString(name));

        const QColor dot_centre = image.pixelColor(in_overlay(dot(), {7, 7}));
        EXPECT_LE(colour_distance(dot_centre, QColor(c.dot_colour)), 2) << describe(dot_centre);
        // The top of the two pixel white ring. Its limit is looser than the centre's because the
        // curved edge is blended with what lies behind it.
        const QColor dot_ring = image.pixelColor(in_overlay(dot(), {7, 0}));
        EXPECT_LE(colour_distance(dot_ring, Qt::white), 40) << describe(dot_ring);
        EXPECT_GT(white_text_pixels(image), 10) << "the status text is white";

        const int mid_x = vis->width() / 2;
        // Wrapped in a string so that the text is compared and not the pointers.
        if (std::string(c.style) == "line") {
            // At level 0 the line lies flat, so its white core crosses the middle row of the 30.
            const QColor core = image.pixelColor(in_overlay(vis, {mid_x, 15}));
            EXPECT_LE(colour_distance(core, Qt::white), 10) << describe(core);
        } else {
            // Level 1: each bar spans rows 1.5 to 28.5 of the visualizer.
            const int bar_x = vis->width() / AudioVisualizer::kBars / 2;
            // Rows 3 and 26 lie just inside the two ends of the first bar, where its colours,
            // purple above and cyan below, are furthest apart.
            const QColor top = image.pixelColor(in_overlay(vis, {bar_x, 3}));
            const QColor bottom = image.pixelColor(in_overlay(vis, {bar_x, 26}));
            EXPECT_TRUE(test::is_purplish(top)) << describe(top);
            EXPECT_TRUE(test::is_cyanish(bottom)) << describe(bottom);
        }
    }
}

}  // namespace
}  // namespace parlomi
