#include "overlay_surface_presenter.h"

#include "logging.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace parlomi {
namespace {

constexpr int kFrameMs = 33;

}  // namespace

platform::OverlayPlacement overlay_placement(const QRect& screen, const QRect& window) {
    platform::OverlayPlacement placement;
    placement.edges = 0;
    const int left = window.left() - screen.left();
    const int right = screen.right() - window.right();
    const int top = window.top() - screen.top();
    const int bottom = screen.bottom() - window.bottom();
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

OverlaySurfacePresenter::OverlaySurfacePresenter(QWidget& widget,
                                                 std::unique_ptr<platform::OverlaySurface> surface,
                                                 std::function<QRect()> input)
    : widget_(widget), surface_(std::move(surface)), input_(std::move(input)) {
    widget_.setAttribute(Qt::WA_DontShowOnScreen);
    widget_.installEventFilter(this);
    frames_.setInterval(kFrameMs);
    connect(&frames_, &QTimer::timeout, this, &OverlaySurfacePresenter::present);
}

OverlaySurfacePresenter::~OverlaySurfacePresenter() {
    widget_.removeEventFilter(this);
}

bool OverlaySurfacePresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &widget_) {
        switch (event->type()) {
            case QEvent::Show:
                frames_.start();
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
        QPainter painter(&image);
        painter.setOpacity(widget_.windowOpacity());
        widget_.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QScreen* screen =
        widget_.screen() != nullptr ? widget_.screen() : QGuiApplication::primaryScreen();
    const QRect screen_area = screen != nullptr ? screen->geometry() : QRect(QPoint(), size);
    const QRect input = input_ ? input_() : QRect();
    try {
        surface_->present(
            reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(),
            image.height(), overlay_placement(screen_area, widget_.frameGeometry()),
            platform::OverlayRect{input.x(), input.y(), input.width(), input.height()});
    } catch (const std::exception& e) {
        failed_ = true;
        frames_.stop();
        log_error("Cannot show the overlay: {}", e.what());
    }
}

}  // namespace parlomi
