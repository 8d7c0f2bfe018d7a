// AudioVisualizer: the scrolling history on ticks, the timer that runs only while it is shown,
// and the bars and line it
// paints for the style the settings hold at paint time.

#include "audio_visualizer.h"
#include "config_manager.h"
#include "theme.h"
#include "ui_test_support.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace parlomi {
namespace {

using test::describe;

// Checks the level history and the painting of the visualizer, largely without waiting for real
// time. A level given to set_amplitude is held until the next update, which shifts the history one
// slot to the left and puts the new value at the right end. Painting then reads that history and
// the style in the shared ConfigManager. The tests call the update step by hand for exact counts,
// or let the timer run, and judge the painting by sampling pixels of a rendered image. Since the
// settings outlive a test, the fixture puts the style back to "line" afterwards.
constexpr int kBars = AudioVisualizer::kBars;

// Calls the update step directly. The timer is stopped while the widget is hidden, so the history
// then moves by exactly `times` slots.
void tick(AudioVisualizer& v, int times) {
    for (int i = 0; i < times; ++i) {
        v.update_animation();
    }
}

// Exact float comparison works here because levels are stored unchanged, without scaling or
// smoothing.
bool all_slots_equal(const AudioVisualizer& v, float level) {
    const auto& h = v.history();
    return std::all_of(h.begin(), h.end(), [level](float x) { return x == level; });
}

class AudioVisualizerTest : public ::testing::Test {
  protected:
    void TearDown() override { ConfigManager::instance().set("visualizer_style", "line"); }
    AudioVisualizer visualizer;
};

TEST_F(AudioVisualizerTest, ItsSixteenMillisecondTimerRunsOnlyWhileShown) {
    EXPECT_EQ(visualizer.amplitude(), 0.0f);
    EXPECT_TRUE(all_slots_equal(visualizer, 0.0f));
    // The timer is reached as a QObject child of the widget, so it must keep the widget as its
    // parent.
    const auto* timer = visualizer.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 16);
    EXPECT_FALSE(timer->isActive()) << "a hidden display wakes nobody up";
    visualizer.show();
    EXPECT_TRUE(timer->isActive());
    visualizer.hide();
    EXPECT_FALSE(timer->isActive());

    // Hidden with its window, as inside the overlay.
    QWidget window;
    auto* inside = new AudioVisualizer(&window);
    const auto* inside_timer = inside->findChild<QTimer*>();
    window.show();
    EXPECT_TRUE(inside_timer->isActive());
    // Nobody calls hide() on the inner widget here; it is hidden through its parent, and its timer
    // has to follow that too.
    window.hide();
    EXPECT_FALSE(inside_timer->isActive());
    window.show();
    EXPECT_TRUE(inside_timer->isActive());
}

TEST_F(AudioVisualizerTest, AtLevelZeroTicksScrollInAFaintShimmer) {
    tick(visualizer, 5);
    // Refers to the live history, so the checks after the second round of ticks see the new
    // values. After five ticks, slots 0 to 6 of the twelve are still zero.
    const auto& h = visualizer.history();
    for (int i = 0; i < kBars - 5; ++i) {
        EXPECT_EQ(h[i], 0.0f) << "slot " << i << " has not been reached yet";
    }
    tick(visualizer, kBars - 5);
    for (int i = 0; i < kBars; ++i) {
        EXPECT_GE(h[i], 0.01f) << "slot " << i;
        EXPECT_LE(h[i], 0.03f) << "slot " << i;
    }
    EXPECT_FALSE(all_slots_equal(visualizer, h[0])) << "the shimmer is random";
}

// After the two ticks the history ends in 0.0, 0.5, 0.8: the older level has moved one slot left
// to make room.
TEST_F(AudioVisualizerTest, NewestLevelEntersOnTheRightAndScrollsLeft) {
    visualizer.set_amplitude(0.5f);
    EXPECT_EQ(visualizer.history().back(), 0.0f) << "set_amplitude waits for the next tick";
    tick(visualizer, 1);
    visualizer.set_amplitude(0.8f);
    tick(visualizer, 1);
    const auto& h = visualizer.history();
    EXPECT_EQ(h[kBars - 2], 0.5f);
    EXPECT_EQ(h[kBars - 1], 0.8f);
    EXPECT_EQ(h[kBars - 3], 0.0f);

    visualizer.set_amplitude(0.005f);  // below the shimmer: the shimmer wins
    tick(visualizer, 1);
    EXPECT_GE(h.back(), 0.01f);
    visualizer.set_amplitude(1.7f);  // neither clamped nor rescaled
    tick(visualizer, 1);
    EXPECT_EQ(h.back(), 1.7f);
}

TEST_F(AudioVisualizerTest, TimerFillsEverySlotWithTheLastLevelAndNothingDecaysIt) {
    visualizer.set_amplitude(0.5f);
    visualizer.show();
    // qWaitFor runs the event loop, which lets the timer fire. Twelve ticks of 16 ms take about
    // 200 ms, so the limit leaves plenty of room.
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_slots_equal(visualizer, 0.5f); }, 3000))
        << "twelve ticks of the running timer should fill the history";
    visualizer.hide();
    tick(visualizer, 3 * kBars);
    EXPECT_TRUE(all_slots_equal(visualizer, 0.5f));
}

// The rows of column `x` that differ clearly from the background at row 0 of a flat image.
std::pair<int, int> painted_rows(const QImage& image, int x, const QColor& background) {
    // A column with nothing painted returns {-1, -1}.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (test::colour_distance(image.pixelColor(x, y), background) > 60) {
            if (top < 0) {
                top = y;
            }
            // Moves on with each painted row, so the result spans first to last and ignores gaps
            // between them.
            bottom = y;
        }
    }
    return {top, bottom};
}

class VisualizerPaintTest : public AudioVisualizerTest {
  protected:
    void SetUp() override {
        // Without this the palette colour would not be painted, and the pixel checks need a known
        // flat background.
        visualizer.setAutoFillBackground(true);
        QPalette palette = visualizer.palette();
        palette.setColor(QPalette::Window, background);
        visualizer.setPalette(palette);
        // With twelve slots, a width of 240 gives 20 pixels to each.
        visualizer.resize(240, 30);
    }
    // Works in half slots to stay in whole numbers: slot 0 is centred at 1 * 240 / 24 = 10 and
    // slot 6 at 13 * 240 / 24 = 130.
    int slot_centre(int i) const { return (2 * i + 1) * visualizer.width() / (2 * kBars); }

    const QColor background{40, 40, 40};
};

TEST_F(VisualizerPaintTest, BarsRunPurpleAtTheTopToCyanAtTheBottomWithHeightByLevel) {
    ConfigManager::instance().set("visualizer_style", "bar");
    for (int i = 0; i < kBars; ++i) {  // a ramp: slot i holds (i + 1) / 12
        visualizer.set_amplitude(static_cast<float>(i + 1) / kBars);
        tick(visualizer, 1);
    }
    const QImage image = test::render_and_save(visualizer, "visualizer-bars-ramp");

    int previous_height = 0;
    for (int i = 0; i < kBars; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        const auto [top, bottom] = painted_rows(image, slot_centre(i), background);
        const int height = bottom - top + 1;
        // A full bar takes 90 % of the 30 rows. Level 1 gives 27 rows, level 0.5 gives 13.5, and
        // the lowest step of the ramp 2.25.
        const double expected = visualizer.history()[i] * 0.9 * 30;
        EXPECT_NEAR(height, expected, 2.0);
        EXPECT_GE(height, previous_height);
        EXPECT_NEAR((top + bottom) / 2.0, 14.5, 1.0) << "bars are centred on the middle line";
        previous_height = height;
        // Shorter bars have too few rows to show both ends of the gradient. The samples lie one
        // row inside the bar, away from its blended edges.
        if (height >= 8) {
            const QColor top_colour = image.pixelColor(slot_centre(i), top + 1);
            const QColor bottom_colour = image.pixelColor(slot_centre(i), bottom - 1);
            EXPECT_TRUE(test::is_purplish(top_colour)) << describe(top_colour);
            EXPECT_TRUE(test::is_cyanish(bottom_colour)) << describe(bottom_colour);
        }
    }
    // 3 px gaps either side of each slot: the slot boundary stays background.
    EXPECT_EQ(image.pixelColor(visualizer.width() / kBars, 15), background);
}

// Level 2 asks for 2 * 0.9 * 30 = 54 rows, more than the widget has, so the bar fills rows 0 to
// 29.
TEST_F(VisualizerPaintTest, LevelsAboveOneAreCutOffAtTheEdges) {
    ConfigManager::instance().set("visualizer_style", "bar");
    visualizer.set_amplitude(2.0f);
    tick(visualizer, kBars);
    const QImage image = test::render_and_save(visualizer, "visualizer-bars-overdriven");
    EXPECT_EQ(painted_rows(image, slot_centre(4), background), std::make_pair(0, 29));
}

TEST_F(VisualizerPaintTest, AnyStyleButBarDrawsTheMirroredLine) {
    struct Case {
        const char* style;
        const char* name;
    };
    // "Bar" with a capital shows that the style name is compared case-sensitively. No tick has
    // run, so the history is all zero and both halves of the line meet in the middle.
    const Case cases[] = {{"line", "visualizer-line-level0"},
                          {"", "visualizer-empty-style"},
                          {"Bar", "visualizer-unknown-style"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        ConfigManager::instance().set("visualizer_style", c.style);
        const QImage image = test::render_and_save(visualizer, c.name);
        // The samples near 0 and 239 check that the line reaches almost to both edges.
        for (int x : {2, 60, 120, 237}) {
            const QColor core = image.pixelColor(x, 15);
            EXPECT_LE(test::colour_distance(core, Qt::white), 10) << "x " << x << describe(core);
        }
        EXPECT_EQ(image.pixelColor(120, 4), background);
    }
}

TEST_F(VisualizerPaintTest, LineSpreadsByLevelAndStyleChangesAtTheNextPaint) {
    visualizer.set_amplitude(1.0f);
    tick(visualizer, kBars);
    ConfigManager::instance().set("visualizer_style", "line");
    const QImage line = test::render_and_save(visualizer, "visualizer-line-level1");
    // Level 1 reaches 45 % of the height above and below the middle: rows 1 and 28.
    EXPECT_LE(test::colour_distance(line.pixelColor(120, 1), Qt::white), 10);
    EXPECT_LE(test::colour_distance(line.pixelColor(120, 28), Qt::white), 10);
    EXPECT_EQ(line.pixelColor(120, 15), background) << "nothing at the middle";
    const QColor glow = line.pixelColor(120, 3);  // the wider translucent cyan pass
    EXPECT_GT(glow.blue() - glow.red(), 8) << describe(glow);

    // Neither the history nor the widget is touched between the two renderings, so the new look
    // can come only from the setting.
    ConfigManager::instance().set("visualizer_style", "bar");
    const QImage bars = test::render_and_save(visualizer, "visualizer-bars-level1");
    // At level 1 the bar covers roughly rows 1 to 28, so row 26 is near its cyan end and row 3
    // near its purple one.
    EXPECT_TRUE(test::is_cyanish(bars.pixelColor(slot_centre(6), 26)));
    EXPECT_TRUE(test::is_purplish(bars.pixelColor(slot_centre(6), 3)));
}

}  // namespace
}  // namespace parlomi
