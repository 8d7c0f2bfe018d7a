// The pill shown on an overlay surface, with a stand-in surface on the offscreen platform: what
// reaches the surface (the pixels' size, the place, the input shape), and the drags the surface
// reports moving the widget, kept on its screen.

#include "overlay_surface_presenter.h"
#include "event_wait.h"
#include "overlay_window.h"
#include "ui_test_support.h"

#include <QRegion>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parlomi {
namespace {

using test::kOffscreenScreen;
using test::process_events_until;

// Records what it is asked to show; lets the test report drags as a compositor would.
class RecordingSurface : public platform::OverlaySurface {
  public:
    // One entry per call to present. The pixel pointer is not recorded, so the tests can check a
    // picture's size, place and input shape but not its content.
    struct Frame {
        int width = 0;
        int height = 0;
        platform::OverlayPlacement placement;
        std::vector<platform::OverlayRect> input;
    };
    std::vector<Frame> frames;
    // Empty until set_drag_handler is called; report() asserts that it is set before calling
    // through it.
    DragHandler handler;
    int hides = 0;

    void present(const std::uint32_t*, int width, int height,
                 const platform::OverlayPlacement& placement,
                 const std::vector<platform::OverlayRect>& input) override {
        frames.push_back({width, height, placement, input});
    }
    void hide() override { ++hides; }
    void set_drag_handler(DragHandler h) override { handler = std::move(h); }
};

// Joins a real OverlayWindow to a RecordingSurface through the presenter. Tests push drag reports
// in at the surface's end with report(), let them arrive with settle(), then read the widget's
// position, the recorded frames and the two callbacks' traces.
class OverlaySurfacePresenterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<RecordingSurface>();
        // The raw pointer is taken before ownership moves to the presenter, and can be used only
        // as long as the presenter keeps the surface.
        surface_ = owned.get();
        // The three callbacks in order: the shape that takes input, a movement during a drag, and
        // the drop at its end.
        presenter_ = std::make_unique<OverlaySurfacePresenter>(
            widget_, std::move(owned), [this] { return widget_.pill_shape(); },
            [this] { ++dragged_; }, [this] { drops_.push_back(widget_.pos()); });
        widget_.set_self_placing(false);
        widget_.move(kStart);
        widget_.show();
        // Waiting for the first frame lets the tests call frames.back() without checking for an
        // empty vector.
        ASSERT_TRUE(process_events_until([&] { return !surface_->frames.empty(); }));
    }

    void report(platform::OverlayDrag::Kind kind, double dx = 0, double dy = 0) {
        ASSERT_TRUE(surface_->handler) << "the presenter asked for no drags";
        surface_->handler(platform::OverlayDrag{kind, dx, dy});
    }
    // Lets the queued reports arrive.
    void settle() { test::process_events_for(50); }

    static constexpr QPoint kStart{300, 300};
    // Declared before presenter_, so it is destroyed after it: the presenter is constructed with
    // this widget and its callbacks read it.
    OverlayWindow widget_;
    RecordingSurface* surface_ = nullptr;
    std::unique_ptr<OverlaySurfacePresenter> presenter_;
    int dragged_ = 0;
    std::vector<QPoint> drops_;  // where the widget was at each drop reported
};

TEST_F(OverlaySurfacePresenterTest, ShowsTheWidgetAtItsPlaceTakingTheMouseOnItsShapeOnly) {
    const RecordingSurface::Frame& frame = surface_->frames.back();
    EXPECT_EQ(frame.width, OverlayWindow::kWidth);
    EXPECT_EQ(frame.height, OverlayWindow::kHeight);
    EXPECT_EQ(frame.placement, overlay_placement(kOffscreenScreen, QRect(kStart, widget_.size())));
    // The rectangles are joined into one region, so their order and the way the shape is cut up do
    // not matter to the comparison.
    QRegion input;
    for (const platform::OverlayRect& r : frame.input) {
        input += QRect(r.x, r.y, r.width, r.height);
    }
    EXPECT_EQ(input, widget_.pill_shape());
    EXPECT_EQ(input.boundingRect(), widget_.pill_rect());
    EXPECT_FALSE(input.contains(widget_.pill_rect().topLeft())) << "the corner is not rounded";

    widget_.hide();
    EXPECT_EQ(surface_->hides, 1);
}

TEST_F(OverlaySurfacePresenterTest, ADragMovesTheWidgetByThePointersMovements) {
    report(platform::OverlayDrag::Kind::Start);
    report(platform::OverlayDrag::Kind::Move, 10.4, 0.0);
    report(platform::OverlayDrag::Kind::Move, 10.4, 5.0);
    settle();
    // 10.4 + 10.4 = 20.8, which rounds to 21. Rounding each movement by itself would give 10 + 10
    // = 20.
    EXPECT_EQ(widget_.pos(), kStart + QPoint(21, 5));  // the fractions add up
    EXPECT_EQ(surface_->frames.back().placement,
              overlay_placement(kOffscreenScreen, QRect(kStart + QPoint(21, 5), widget_.size())));
    // At least one, not exactly two: the test does not fix how many notifications two movements
    // cause.
    EXPECT_GE(dragged_, 1);
    EXPECT_TRUE(drops_.empty()) << "a drop reported before the drag ended";
    report(platform::OverlayDrag::Kind::End);
    settle();
    EXPECT_EQ(drops_, std::vector<QPoint>{kStart + QPoint(21, 5)});

    // A second drag starts where the first ended.
    report(platform::OverlayDrag::Kind::Start);
    // Counted from the first drop: (21, 5) + (-50, -40) = (-29, -35) from kStart. All three
    // reports are queued before settle(), so they must also be handled in order.
    report(platform::OverlayDrag::Kind::Move, -50.0, -40.0);
    report(platform::OverlayDrag::Kind::End);
    settle();
    EXPECT_EQ(widget_.pos(), kStart + QPoint(-29, -35));
}

TEST_F(OverlaySurfacePresenterTest, MovementsOutsideADragMoveNothing) {
    // No Start has come before this one, and the Move further down follows an End; neither may
    // count.
    report(platform::OverlayDrag::Kind::Move, 40.0, 40.0);
    settle();
    EXPECT_EQ(widget_.pos(), kStart);
    report(platform::OverlayDrag::Kind::Start);
    report(platform::OverlayDrag::Kind::End);
    report(platform::OverlayDrag::Kind::Move, 40.0, 40.0);
    settle();
    EXPECT_EQ(widget_.pos(), kStart);
    EXPECT_EQ(dragged_, 0);
    EXPECT_TRUE(drops_.empty()) << "a press without a move is no drop";
}

TEST_F(OverlaySurfacePresenterTest, TheWidgetStaysOnItsScreenAndFollowsBackFromAnEdgeAtOnce) {
    // QRect::right() and bottom() are the last pixel inside, hence the + 1: with a left edge at 0
    // and a width of 1280, right() is 1279 and a 320 wide pill fits at 960.
    const QPoint far_corner(kOffscreenScreen.right() + 1 - OverlayWindow::kWidth,
                            kOffscreenScreen.bottom() + 1 - OverlayWindow::kHeight);
    struct Case {
        const char* where;
        QPointF by;
        QPoint expected;
    };
    // The cases build on each other within a single drag, each starting where the one before left
    // the widget. Overshoot must be dropped at the edge: from x = 300, -5000 then +70 would
    // otherwise add up to -4630 and the pill would stay stuck at the left edge instead of
    // following to 70 px from it.
    const Case cases[] = {
        {"past the left edge", {-5000, 0}, {kOffscreenScreen.left(), kStart.y()}},
        {"back from it", {70, 0}, {kOffscreenScreen.left() + 70, kStart.y()}},
        {"past the bottom right", {5000, 5000}, far_corner},
        {"back from it", {-30, -20}, far_corner - QPoint(30, 20)},
        {"past the top", {0, -5000}, {far_corner.x() - 30, kOffscreenScreen.top()}},
    };
    report(platform::OverlayDrag::Kind::Start);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        report(platform::OverlayDrag::Kind::Move, c.by.x(), c.by.y());
        settle();
        EXPECT_EQ(widget_.pos(), c.expected);
    }
}

}  // namespace
}  // namespace parlomi
