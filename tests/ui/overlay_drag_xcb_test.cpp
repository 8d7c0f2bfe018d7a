// The pill dragged by a person under a real window manager (the harness's, chosen by
// HARNESS_WM): real pointer motion through XTest, pressed at several points of the pill and
// dropped at several places, near every edge of the screen too. After each drop the pill rests
// where it was dropped, moved back wholly onto the screen's available area where the drop
// left part of it off the screen, as the X server itself has it, and stays there. The pill
// stays out of the task bar, and grows with the interface scale without leaving the screen.

#include "event_wait.h"
#include "overlay_window.h"
#include "ui_test_support.h"
#include "xtest_pointer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

inline std::ostream& operator<<(std::ostream& out, const QPoint& p) {
    return out << "(" << p.x() << ", " << p.y() << ")";
}

namespace parlomi {
namespace {

using test::process_events_for;
using test::process_events_until;
using test::XTestPointer;

const char* window_manager() {
    const char* wm = std::getenv("HARNESS_WM");
    return wm != nullptr ? wm : "none";
}

TEST(OverlayDragTest, StaysWhereItIsDroppedWhollyOnTheScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    XTestPointer pointer;
    ASSERT_TRUE(pointer.usable()) << "no XTest on the display";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // A panel (icewm's task bar) takes its share of the screen once it is up.
    process_events_for(300);
    const QRect area = screen->availableGeometry();
    std::cout << "window manager " << window_manager() << ", screen " << screen->geometry().width()
              << "x" << screen->geometry().height() << ", available " << area.x() << "," << area.y()
              << " " << area.width() << "x" << area.height() << "\n";

    // As the application has it: placed before it is first shown, a focusless tool window.
    OverlayWindow overlay;
    overlay.set_self_placing(false);
    overlay.keep_focus_elsewhere();
    const QPoint start = area.center() - QPoint(overlay.width() / 2, overlay.height() / 2);
    overlay.move(start);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    // Where the person sees it. (A reparenting window manager may leave the toolkit with a
    // stale idea of the position until the pill is first pressed.)
    ASSERT_TRUE(process_events_until([&] {
        return pointer.window_position(overlay.winId()) == start;
    })) << "shown on the X server at "
        << pointer.window_position(overlay.winId());
    // A status display, not a window to switch to: kept out of the task bar (IceWM has one).
    const QStringList states = pointer.net_wm_states(overlay.winId());
    EXPECT_TRUE(states.contains("_NET_WM_STATE_SKIP_TASKBAR") &&
                states.contains("_NET_WM_STATE_SKIP_PAGER") &&
                states.contains("_NET_WM_STATE_ABOVE"))
        << states.join(", ").toStdString();
    QSignalSpy dropped(&overlay, &OverlayWindow::dropped_at);

    // Where on the pill the pointer takes it (window coordinates): its left end, its middle,
    // its right end, near its top edge.
    const QRect pill = overlay.pill_rect();
    const std::vector<QPoint> grabs = {
        {pill.left() + 6, pill.center().y()},
        pill.center(),
        {pill.right() - 6, pill.center().y()},
        {pill.center().x() + 40, pill.top() + 4},
    };
    // Where the pointer lets go (screen coordinates): inside, and at every edge and corner.
    const QRect s = screen->geometry();
    const std::vector<QPoint> drops = {
        {s.center().x() - 200, s.center().y() + 100},
        {s.left() + 1, s.center().y()},
        {s.right() - 1, s.center().y() - 50},
        {s.center().x() + 70, s.top() + 1},
        {s.center().x() - 90, s.bottom() - 1},
        {s.left() + 1, s.top() + 1},
        {s.right() - 1, s.bottom() - 1},
        {s.left() + 300, s.bottom() - 30},
    };
    for (std::size_t i = 0; i < drops.size(); ++i) {
        const QPoint grab = grabs[i % grabs.size()];
        if (i > 0) {
            // Hidden and shown again between drags, as between dictations: it shows where it
            // was left (each new mapping is the window manager's to handle again).
            const QPoint left_at = overlay.pos();
            overlay.hide();
            process_events_for(50);
            overlay.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
            ASSERT_TRUE(process_events_until(
                [&] { return pointer.window_position(overlay.winId()) == left_at; }, 3000))
                << "shown again at " << pointer.window_position(overlay.winId()) << ", left at "
                << left_at;
        }
        const QPoint from = pointer.window_position(overlay.winId()) + grab;
        const QPoint expected = OverlayWindow::kept_inside(drops[i] - grab, overlay.size(), area);
        SCOPED_TRACE(testing::Message() << "drag " << i << " from " << from << " to " << drops[i]
                                        << ", expected at " << expected);
        pointer.drag(from, drops[i]);
        ASSERT_TRUE(process_events_until(
            [&] { return static_cast<std::size_t>(dropped.size()) == i + 1; }, 3000))
            << "the drop was not noticed; the pill is at " << overlay.pos();
        EXPECT_EQ(dropped.back().at(0).toPoint(), expected);
        EXPECT_TRUE(process_events_until(
            [&] {
                return overlay.pos() == expected &&
                       pointer.window_position(overlay.winId()) == expected;
            },
            3000))
            << "the pill is at " << overlay.pos() << ", on the X server at "
            << pointer.window_position(overlay.winId());
        // It stays there: nothing moves it back or away afterwards.
        process_events_for(250);
        EXPECT_EQ(overlay.pos(), expected);
        EXPECT_EQ(pointer.window_position(overlay.winId()), expected);
        EXPECT_TRUE(area.contains(overlay.frameGeometry()));
    }

    // Left at the bottom of the screen, the pill grows with the interface scale and stays
    // wholly on the screen, as the X server has it too. Pictures of the whole screen with a
    // long reason on the pill, at 1.0 and 1.5.
    overlay.update_status(QStringLiteral("Error"),
                          QStringLiteral("The microphone stopped during the recording: the sound "
                                         "server went away. What was recorded before is "
                                         "transcribed."));
    for (double scale : {1.0, 1.5}) {
        overlay.set_scale(scale);
        EXPECT_TRUE(area.contains(overlay.frameGeometry())) << scale;
        EXPECT_TRUE(process_events_until(
            [&] { return pointer.window_position(overlay.winId()) == overlay.pos(); }, 3000))
            << scale << ": on the X server at " << pointer.window_position(overlay.winId())
            << ", the toolkit says " << overlay.pos();
        process_events_for(200);
        const QString name = QStringLiteral("overlay-%1-long-reason-scale-%2.png")
                                 .arg(QString::fromLatin1(window_manager()))
                                 .arg(scale, 0, 'f', 1);
        EXPECT_TRUE(screen->grabWindow(0).save(test::artifact_path(name)));
    }
}

}  // namespace
}  // namespace parlomi
