// The overlay's native event filter with a real Qt window (offscreen): which messages it
// answers, with what, and which it leaves to normal processing.

#include "hit_test_filter.h"
#include "fake_window_api.h"
#include "window_backdrop.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

using native::kHtTransparent;
using native::kWmNcHitTest;
using native::MessageRecord;
using native::test::pack_point;

// The type name under which Qt hands Windows messages to native event filters.
const QByteArray kWindowsMessage = "windows_generic_MSG";

// Each test gets a fresh overlay of 500 by 250 and a filter with its default pill, which the cases
// below place from (60, 100) to (440, 200).
class HitTestFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        overlay_.setGeometry(300, 200, 500, 250);
        filter_ = std::make_unique<HitTestFilter>(&overlay_);
    }

    // The message for the screen point at (x, y) of the overlay's own coordinates.
    MessageRecord hit_test_at(int x, int y) const {
        // Goes through the overlay's position, so the filter has to map back: (60, 100) in an
        // overlay at (300, 200) is sent as (360, 300).
        const QPoint global = overlay_.mapToGlobal(QPoint(x, y));
        MessageRecord msg{};
        msg.hwnd = filter_->hwnd();
        msg.message = kWmNcHitTest;
        msg.lparam = pack_point(global.x(), global.y());
        return msg;
    }

    // Takes the message by value because the filter expects a pointer to it; the copy lives until
    // the call returns.
    bool filter(MessageRecord msg, qintptr* result,
                const QByteArray& type = kWindowsMessage) const {
        return filter_->nativeEventFilter(type, &msg, result);
    }

    // Declared before the filter so that it is destroyed after it, since the filter was given its
    // address.
    QWidget overlay_;
    std::unique_ptr<HitTestFilter> filter_;
};

TEST_F(HitTestFilterTest, TakesTheWindowIdAtConstruction) {
    EXPECT_NE(filter_->hwnd(), nullptr);
    EXPECT_EQ(filter_->hwnd(), reinterpret_cast<native::Handle>(overlay_.winId()));
}

TEST_F(HitTestFilterTest, ThePillIsLeftToTheWindowEdgesIncluded) {
    struct Case {
        int x, y;
        bool handled;
    };
    const Case cases[] = {
        {60, 100, false},  {440, 200, false}, {60, 200, false}, {440, 100, false},
        {250, 150, false}, {59, 150, true},   {441, 150, true}, {250, 99, true},
        {250, 201, true},  {0, 0, true},      {-5, -5, true},
    };
    for (const Case& c : cases) {
        // An arbitrary start value that shows whether the filter wrote a result: it has to survive
        // when the message is not handled.
        qintptr result = 12345;
        EXPECT_EQ(filter(hit_test_at(c.x, c.y), &result), c.handled) << c.x << "," << c.y;
        EXPECT_EQ(result, c.handled ? kHtTransparent : 12345) << c.x << "," << c.y;
    }
}

// A window of another size names its own pill (the status pill's, for one), and a pill that
// moves within its window is followed.
TEST_F(HitTestFilterTest, ThePillGivenAtConstructionAndMovedLaterIsLeft) {
    // Replaces the filter from SetUp. The four numbers are edges and not a size: x = 309 still
    // belongs to the pill and 310 does not. The point (60, 100) lies in the default pill but must
    // be handled here, which shows that the default no longer counts.
    filter_ = std::make_unique<HitTestFilter>(&overlay_, native::Rect<int>{10, 8, 309, 86});
    struct Case {
        int x, y;
        bool handled;
    };
    const Case given[] = {
        {10, 8, false},  {309, 86, false}, {160, 47, false}, {9, 47, true},
        {310, 47, true}, {160, 7, true},   {160, 87, true},  {60, 100, true},
    };
    for (const Case& c : given) {
        qintptr result = 12345;
        EXPECT_EQ(filter(hit_test_at(c.x, c.y), &result), c.handled) << c.x << "," << c.y;
    }
    // The same filter has to follow the new edges at once, so x = 99 and x = 201 are outside while
    // (150, 70) is inside.
    filter_->set_pill_rect({100, 50, 200, 90});
    const Case moved[] = {{150, 70, false}, {20, 20, true}, {99, 70, true}, {201, 70, true}};
    for (const Case& c : moved) {
        qintptr result = 12345;
        EXPECT_EQ(filter(hit_test_at(c.x, c.y), &result), c.handled) << c.x << "," << c.y;
        EXPECT_EQ(result, c.handled ? kHtTransparent : 12345) << c.x << "," << c.y;
    }
}

// The point (0, 0) is outside the pill and would be handled, so each refusal below comes from the
// one thing that was changed: the window, the message or the event type.
TEST_F(HitTestFilterTest, OtherWindowsOtherMessagesAndOtherEventTypesPass) {
    qintptr result = 12345;
    MessageRecord other_window = hit_test_at(0, 0);
    other_window.hwnd = reinterpret_cast<native::Handle>(std::uintptr_t{0xDEAD});
    EXPECT_FALSE(filter(other_window, &result));

    MessageRecord mouse_move = hit_test_at(0, 0);
    mouse_move.message = 0x0200;
    EXPECT_FALSE(filter(mouse_move, &result));

    EXPECT_FALSE(filter(hit_test_at(0, 0), &result, "xcb_generic_event_t"));
    EXPECT_EQ(result, 12345);
}

TEST(HitTestFilterWithoutWindowTest, NeverHandles) {
    HitTestFilter filter(nullptr);
    EXPECT_EQ(filter.hwnd(), nullptr);
    // The empty message has a null window, equal to the filter's own null handle, so comparing
    // handles alone would not be enough to turn it away.
    MessageRecord msg{};
    msg.message = kWmNcHitTest;
    qintptr result = 0;
    EXPECT_FALSE(filter.nativeEventFilter(kWindowsMessage, &msg, &result));
}

#ifndef _WIN32
TEST(ApplyBlurTest, DoesNothingOffWindows) {
    QWidget window;
    window.setGeometry(10, 10, 100, 100);
    const auto flags = window.windowFlags();
    apply_blur(&window, true);
    apply_blur(&window, false);
    apply_blur(static_cast<QWidget*>(nullptr));
    EXPECT_EQ(window.windowFlags(), flags);
    // Asking a widget for its window id creates the native window, so this shows that the calls
    // returned without doing so.
    EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));
}
#endif

}  // namespace
}  // namespace parlomi
