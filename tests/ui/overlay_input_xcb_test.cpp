// The overlay's mouse input on the real X11 platform, with real pointer events from another
// client (xdotool) in the private test desktop: presses on the transparent margin reach the
// window beneath, a drag on the pill moves the overlay, and with click-through on even a press
// on the pill reaches the window beneath.

#include "event_wait.h"
#include "overlay_window.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace parlomi {
namespace {

using test::process_events_until;

// A plain window that records where presses reach it (global positions).
class PressRecorder : public QWidget {
  public:
    std::vector<QPoint> presses;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        presses.push_back(event->globalPosition().toPoint());
    }
};

void xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

void click_at(QPoint p) {
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

void drag(QPoint from, QPoint to) {
    const QPoint middle = (from + to) / 2;
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
             "mousemove", QString::number(middle.x()), QString::number(middle.y()), "mousemove",
             QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
}

class OverlayInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        beneath_.setWindowTitle("beneath");
        beneath_.setGeometry(50, 50, 800, 500);
        beneath_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath_));

        overlay_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay_));
        overlay_.move(kStart);
        ASSERT_TRUE(process_events_until([&] { return overlay_.pos() == kStart; }));
        overlay_.raise();
    }

    // A point of the overlay in screen coordinates.
    QPoint screen(QPoint local) const { return overlay_.mapToGlobal(local); }
    QPoint pill_centre() const { return screen(overlay_.pill_rect().center()); }

    bool beneath_pressed_at(QPoint p) {
        return process_events_until(
            [&] { return !beneath_.presses.empty() && beneath_.presses.back() == p; });
    }

    static constexpr QPoint kStart{300, 250};
    PressRecorder beneath_;
    OverlayWindow overlay_;
};

TEST_F(OverlayInputTest, OnlyThePillTakesTheMouse) {
    const QRect pill = overlay_.pill_rect();
    ASSERT_GT(pill.left(), 2) << "the overlay has no margin around the pill";

    const QPoint margin = screen(QPoint(2, 2));
    click_at(margin);
    EXPECT_TRUE(beneath_pressed_at(margin)) << "the press on the margin did not go through";
    EXPECT_EQ(overlay_.pos(), kStart);

    const QPoint below_pill = screen(QPoint(pill.center().x(), pill.bottom() + 2));
    click_at(below_pill);
    EXPECT_TRUE(beneath_pressed_at(below_pill));

    const auto presses_before = beneath_.presses.size();
    const QPoint from = pill_centre();
    drag(from, from + QPoint(60, 40));
    EXPECT_TRUE(process_events_until([&] { return overlay_.pos() == kStart + QPoint(60, 40); }))
        << "the overlay is at " << overlay_.x() << "," << overlay_.y();
    EXPECT_EQ(beneath_.presses.size(), presses_before) << "the press on the pill went through";
}

TEST_F(OverlayInputTest, ClickThroughLetsPressesOnThePillThroughUntilSwitchedOff) {
    overlay_.set_click_through(true);
    EXPECT_TRUE(overlay_.click_through());
    const QPoint centre = pill_centre();
    click_at(centre);
    EXPECT_TRUE(beneath_pressed_at(centre)) << "the press on the pill did not go through";

    // Switched off, the pill takes the mouse again and the margin stays transparent.
    overlay_.set_click_through(false);
    const auto presses_before = beneath_.presses.size();
    drag(centre, centre + QPoint(-30, 20));
    EXPECT_TRUE(process_events_until([&] { return overlay_.pos() == kStart + QPoint(-30, 20); }));
    EXPECT_EQ(beneath_.presses.size(), presses_before);

    const QPoint margin = screen(QPoint(2, 2));
    click_at(margin);
    EXPECT_TRUE(beneath_pressed_at(margin));
}

}  // namespace
}  // namespace parlomi
