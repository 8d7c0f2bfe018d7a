/*
 * Copies a widget that is kept off the screen onto an overlay surface, and turns drags reported by
 * that surface back into moves of the widget. The widget's show and hide events, seen through an
 * event filter, start and stop a frame timer whose ticks render the widget and hand the image over
 * with its placement. The placement is worked out afresh from the widget's position, so a move
 * made elsewhere shows at the next frame. The widget must outlive the presenter, whose destructor
 * still uses it.
 */
#include "overlay_surface_presenter.h"

#include "logging.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace parlomi {
namespace {

constexpr int kFrameMs = 33;

}  // namespace

// QRect's right() and bottom() are inclusive on both rectangles, so the differences are true pixel
// gaps. On a 1920 wide screen a 300 wide window at x 1500 has 120 left over on the right and is
// held there with that margin.
platform::OverlayPlacement overlay_placement(const QRect& screen, const QRect& window) {
    platform::OverlayPlacement placement;
    placement.edges = 0;
    const int left = window.left() - screen.left();
    const int right = screen.right() - window.right();
    const int top = window.top() - screen.top();
    const int bottom = screen.bottom() - window.bottom();
    // An odd remainder cannot be split evenly: a width of 301 in 1920 leaves 809 and 810, which
    // counts as centred and sets no edge.
    if (std::abs(left - right) > 1) {
        if (left < right) {
            placement.edges |= platform::EdgeLeft;
            placement.margin_left = left;
        } else {
            placement.edges |= platform::EdgeRight;
            placement.margin_right = right;
        }
    }
    if (std::abs(top - bottom) > 1) {
        if (top < bottom) {
            placement.edges |= platform::EdgeTop;
            placement.margin_top = top;
        } else {
            placement.edges |= platform::EdgeBottom;
            placement.margin_bottom = bottom;
        }
    }
    return placement;
}

QPoint keep_on_screen(const QRect& screen, const QSize& window, const QPoint& wanted) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int max_x = screen.left() + std::max(0, screen.width() - window.width());
    const int max_y = screen.top() + std::max(0, screen.height() - window.height());
    return {std::clamp(wanted.x(), screen.left(), max_x),
            std::clamp(wanted.y(), screen.top(), max_y)};
}

OverlaySurfacePresenter::OverlaySurfacePresenter(QWidget& widget,
                                                 std::unique_ptr<platform::OverlaySurface> surface,
                                                 std::function<QRegion()> input,
                                                 std::function<void()> dragged,
                                                 std::function<void()> dropped)
    : widget_(widget),
      surface_(std::move(surface)),
      input_(std::move(input)),
      dragged_(std::move(dragged)),
      dropped_(std::move(dropped)) {
    widget_.setAttribute(Qt::WA_DontShowOnScreen);
    widget_.installEventFilter(this);
    frames_.setInterval(kFrameMs);
    connect(&frames_, &QTimer::timeout, this, &OverlaySurfacePresenter::present);
    // The surface reports on a thread of its own; the widget is moved on the UI thread.
    surface_->set_drag_handler([this](const platform::OverlayDrag& drag) {
        // The lambda holds its own copy of the drag, and Qt discards queued calls whose receiver
        // has been destroyed.
        QMetaObject::invokeMethod(
            this, [this, drag] { on_drag(drag); }, Qt::QueuedConnection);
    });
}

QRect OverlaySurfacePresenter::screen_area() const {
    QScreen* screen =
        widget_.screen() != nullptr ? widget_.screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(QPoint(), widget_.size());
}

void OverlaySurfacePresenter::on_drag(const platform::OverlayDrag& drag) {
    switch (drag.kind) {
        case platform::OverlayDrag::Kind::Start:
            dragging_ = true;
            drag_moved_widget_ = false;
            drag_origin_ = widget_.pos();
            drag_moved_ = QPointF();
            break;
        case platform::OverlayDrag::Kind::Move: {
            if (!dragging_ || !widget_.isVisible()) {
                break;
            }
            // Fractions are summed and the total rounded, so slow drags are not lost: four moves
            // of 0.4 give 1.6 and so 2 pixels, while rounding them singly would give 0.
            drag_moved_ += QPointF(drag.dx, drag.dy);
            const QPoint wanted =
                drag_origin_ + QPoint(static_cast<int>(std::lround(drag_moved_.x())),
                                      static_cast<int>(std::lround(drag_moved_.y())));
            const QPoint target = keep_on_screen(screen_area(), widget_.size(), wanted);
            // Held at an edge, the pill follows as soon as the pointer turns back.
            if (target.x() != wanted.x()) {
                // With origin 1600 and a limit of 1620, a pull of 50 is cut to 20, so a following
                // move of -5 gives 1615 at once.
                drag_moved_.setX(target.x() - drag_origin_.x());
            }
            if (target.y() != wanted.y()) {
                drag_moved_.setY(target.y() - drag_origin_.y());
            }
            if (target != widget_.pos()) {
                widget_.move(target);
                present();
                drag_moved_widget_ = true;
                if (dragged_) {
                    dragged_();
                }
            }
            break;
        }
        case platform::OverlayDrag::Kind::End:
            // A press without movement, or an end without a start, reports no drop.
            if (dragging_ && drag_moved_widget_ && dropped_) {
                dropped_();
            }
            dragging_ = false;
            drag_moved_widget_ = false;
            break;
    }
}

OverlaySurfacePresenter::~OverlaySurfacePresenter() {
    widget_.removeEventFilter(this);
    try {
        // The handler captures this object, so it is cleared before the members go; an exception
        // leaving a destructor would end the program.
        surface_->set_drag_handler({});
    } catch (const std::exception&) {
        // The connection is gone: nothing reports any more.
    }
}

bool OverlaySurfacePresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &widget_) {
        switch (event->type()) {
            case QEvent::Show:
                frames_.start();
                // The filter sees the event before the widget does, so the first copy waits until
                // the widget's own show handling has run.
                QTimer::singleShot(0, this, &OverlaySurfacePresenter::present);
                break;
            case QEvent::Hide:
                frames_.stop();
                try {
                    surface_->hide();
                } catch (const std::exception& e) {
                    log_warning("Cannot hide the overlay surface: {}", e.what());
                }
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OverlaySurfacePresenter::present() {
    if (!widget_.isVisible() || failed_) {
        return;
    }
    const QSize size = widget_.size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter must finish before the pixels are read. Leaving out the window background
        // keeps the area around the pill transparent.
        QPainter painter(&image);
        painter.setOpacity(widget_.windowOpacity());
        widget_.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    const QRegion input = input_ ? input_() : QRegion();
    std::vector<platform::OverlayRect> rects;
    for (const QRect& rect : input) {
        rects.push_back({rect.x(), rect.y(), rect.width(), rect.height()});
    }
    try {
        // At four bytes a pixel the rows have no padding, so the image is one block of width times
        // height.
        surface_->present(reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
                          image.height(), overlay_placement(screen_area(), widget_.frameGeometry()),
                          rects);
    } catch (const std::exception& e) {
        // Nothing resets this, so the failure is logged once and later frames are skipped.
        failed_ = true;
        frames_.stop();
        log_error("Cannot show the overlay: {}", e.what());
    }
}

}  // namespace parlomi
