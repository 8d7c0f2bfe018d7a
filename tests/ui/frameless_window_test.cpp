// FramelessWindow: window flags, translucency and the left-button drag.

#include "frameless_window.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

TEST(FramelessWindowTest, ExactHintsAndTranslucentBackground) {
    FramelessWindow window;
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.windowFlags() & ~Qt::WindowType_Mask,
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
}

class FramelessDragTest : public ::testing::Test {
  protected:
    const QPoint start = test::kOffscreenScreen.topLeft() + QPoint(200, 150);

    void SetUp() override {
        window.resize(120, 60);
        window.move(start);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(window.pos(), start);
    }

    // Mouse events as the window receives them, with the cursor at `global`.
    void send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF local = window.mapFromGlobal(QPointF(global));
        QMouseEvent event(type, local, local, QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    }
    void press(QPoint global, Qt::MouseButton button) {
        send(QEvent::MouseButtonPress, global, button, button);
    }
    void release(QPoint global, Qt::MouseButton button) {
        send(QEvent::MouseButtonRelease, global, button, Qt::NoButton);
    }
    void move_to(QPoint global, Qt::MouseButtons held) {
        send(QEvent::MouseMove, global, Qt::NoButton, held);
    }

    FramelessWindow window;
};

TEST_F(FramelessDragTest, LeftDragKeepsTheGrabPointUnderTheCursor) {
    const QPoint grab = start + QPoint(10, 10);
    press(grab, Qt::LeftButton);
    move_to(grab + QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    move_to(grab + QPoint(-45, 7), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(-45, 7));
    release(grab + QPoint(-45, 7), Qt::LeftButton);
    EXPECT_EQ(window.pos(), start + QPoint(-45, 7));
}

// A reparenting window manager (Openbox) can leave the toolkit believing the window is at the
// screen's corner while the window system shows it elsewhere. The press itself says where the
// window is (the cursor's screen position minus its position in the window): the drag starts
// from there and follows the cursor, instead of throwing the window to the corner.
TEST_F(FramelessDragTest, ADragStartsFromWhereThePressSaysTheWindowIs) {
    const QPoint shown_at = start + QPoint(140, 90);  // the window system's word
    const QPointF in_window(25, 18);
    const QPoint grab = shown_at + in_window.toPoint();
    QMouseEvent press_event(QEvent::MouseButtonPress, in_window, in_window, QPointF(grab),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &press_event);
    move_to(grab + QPoint(100, -50), Qt::LeftButton);
    EXPECT_EQ(window.pos(), shown_at + QPoint(100, -50));
    release(grab + QPoint(100, -50), Qt::LeftButton);
    EXPECT_EQ(window.pos(), shown_at + QPoint(100, -50));
}

TEST_F(FramelessDragTest, MovesWithoutARecordedLeftPressLeaveTheWindowAlone) {
    const QPoint inside = start + QPoint(10, 10);
    const QPoint away = inside + QPoint(40, 25);

    // The press went to a child widget: the window sees only the moves.
    move_to(away, Qt::LeftButton);
    EXPECT_EQ(window.pos(), start);

    // A right-button press records nothing.
    press(inside, Qt::RightButton);
    move_to(away, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(window.pos(), start);
    release(away, Qt::RightButton);

    // A finished drag leaves no offset behind for a later press that a child takes.
    press(inside, Qt::LeftButton);
    release(inside, Qt::LeftButton);
    move_to(away, Qt::LeftButton);
    EXPECT_EQ(window.pos(), start);

    // Hovering with no button held after a press moves nothing either.
    press(inside, Qt::LeftButton);
    move_to(away, Qt::NoButton);
    EXPECT_EQ(window.pos(), start);
}

}  // namespace
}  // namespace parlomi
