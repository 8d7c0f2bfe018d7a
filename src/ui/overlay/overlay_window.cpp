/*
 * Shows a small status pill: a coloured dot, a line of text, and below it either a reason or the
 * microphone level. The constructor builds the widgets, sizes them through apply_scale() and then
 * picks between a platform overlay surface and an ordinary window. Layout lengths are kept at base
 * size and go through px(), so a change of scale lays the pill out again from scale_. The area
 * that takes the mouse follows the pill's rectangle and is renewed when the window is shown,
 * resized or laid out again.
 */
#include "overlay_window.h"

#include "audio_visualizer.h"
#include "config_manager.h"
#include "elided_label.h"
#include "input_region.h"
#include "logging.h"
#include "modern_fonts.h"
#include "modern_frame.h"
#include "overlay_surface_presenter.h"
#include "platform.h"
#include "style_generator.h"
#include "taskbar_entry.h"
#include "theme.h"
#include "window_backdrop.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace parlomi {

namespace {

constexpr int kWindowMargin = 10;
constexpr int kPillRadius = 24;
constexpr int kPillMarginH = 20;
constexpr int kPillMarginV = 10;
constexpr int kPillSpacing = 15;
constexpr int kContentSpacing = 2;
constexpr double kDefaultOpacity = 1.0;
constexpr double kStatusFontPx = 11.0;
constexpr double kReasonFontPx = 10.0;
constexpr double kLetterSpacingPx = 2.0;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 3.0;

// Floor division, also for a window wider than the area.
int floor_half(int value) {
    // Plain division truncates towards zero: -5 / 2 is -2, while this gives -((5 + 1) / 2) = -3.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

double opacity_setting() {
    const Json value = ConfigManager::instance().get("opacity");
    if (value.is_number()) {
        return value.get<double>();
    }
    log_warning("Overlay opacity setting is not a number; using {}.", kDefaultOpacity);
    return kDefaultOpacity;
}

}  // namespace

OverlayWindow::OverlayWindow()
    : window_layout_(new QVBoxLayout(this)),
      pill_layout_(nullptr),
      content_(new QVBoxLayout),
      pill_(new ModernFrame),
      status_dot_(new QWidget),
      status_label_(new QLabel),
      reason_label_(new ElidedLabel),
      visualizer_(new AudioVisualizer),
      dot_color_(QString::fromLatin1(Theme::ACCENT_CYAN)) {
    pill_->setObjectName(QStringLiteral("pill"));
    // The window paints the pill's shadow itself, from a cached picture (see paintEvent): a
    // shadow effect on the pill would blur the whole pill again for every visualizer frame.
    pill_->setGraphicsEffect(nullptr);
    // The widgets were made without parents; adding them to a layout gives them one, which then
    // deletes them.
    window_layout_->addWidget(pill_);

    pill_layout_ = new QHBoxLayout(pill_);
    status_dot_->setObjectName(QStringLiteral("statusDot"));
    pill_layout_->addWidget(status_dot_);

    content_->setContentsMargins(0, 0, 0, 0);
    pill_layout_->addLayout(content_);

    status_label_->setObjectName(QStringLiteral("statusLabel"));
    status_label_->setText(QStringLiteral("READY"));
    content_->addWidget(status_label_);

    reason_label_->setObjectName(QStringLiteral("reasonLabel"));
    reason_label_->hide();
    content_->addWidget(reason_label_);

    visualizer_->setObjectName(QStringLiteral("visualizer"));
    content_->addWidget(visualizer_);

    // Lets the release tell the end of a drag from a plain click.
    connect(this, &FramelessWindow::dragged, this, [this] { dragging_ = true; });

    apply_scale();
    // This may keep the window itself off the screen, which has to be settled before the first
    // show.
    show_on_overlay_surface();
    hide();
    first_show_ = true;
}

// Belongs before the show: Qt hides a visible window when its flags are changed this way.
void OverlayWindow::keep_focus_elsewhere() {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setWindowFlag(Qt::Tool);
}

// Rounds to the nearest pixel: 15 at scale 1.25 is 18.75 and becomes 19.
int OverlayWindow::px(double logical) const {
    return static_cast<int>(std::lround(logical * scale_));
}

void OverlayWindow::set_scale(double factor) {
    // NaN, infinity, zero and negative factors fall back to 1; other values are bounded, so 5
    // becomes 3 and 0.2 becomes 0.5.
    const double clamped =
        std::isfinite(factor) && factor > 0 ? std::clamp(factor, kMinScale, kMaxScale) : 1.0;
    if (clamped == scale_) {
        return;
    }
    scale_ = clamped;
    apply_scale();
    // Comes after the new size is set, because a grown pill may now reach past the screen's edge.
    keep_on_screen();
}

void OverlayWindow::apply_scale() {
    setFixedSize(px(kWidth), px(kHeight));
    const int margin = px(kWindowMargin);
    window_layout_->setContentsMargins(margin, margin, margin, margin);
    // Only the pill's own frame is a card: an unnamed rule would draw a box round every label.
    pill_->setStyleSheet(
        QStringLiteral("#pill { %1 }").arg(StyleGenerator::get_glass_card(px(kPillRadius))));
    pill_layout_->setContentsMargins(px(kPillMarginH), px(kPillMarginV), px(kPillMarginH),
                                     px(kPillMarginV));
    pill_layout_->setSpacing(px(kPillSpacing));
    content_->setSpacing(px(kContentSpacing));
    status_dot_->setFixedSize(px(kDotSize), px(kDotSize));
    // The dot's corner radius and border stand in its style sheet in pixels, so they must be
    // written again for the new size.
    set_dot_color(dot_color_);

    QFont status_font = load_modern_fonts();
    status_font.setPixelSize(std::max(1, px(kStatusFontPx)));
    status_font.setWeight(QFont::ExtraBold);
    status_font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacingPx * scale_);
    status_label_->setFont(status_font);
    status_label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    QFont reason_font = load_modern_fonts();
    reason_font.setPixelSize(std::max(1, px(kReasonFontPx)));
    reason_label_->setFont(reason_font);
    reason_label_->setStyleSheet(QStringLiteral("color: #d0d0d0; background: transparent;"));

    visualizer_->setFixedHeight(px(kVisualizerHeight));
    visualizer_->set_scale(scale_);
    // Lays out now instead of at a later event, so that pill_rect() gives the new geometry at
    // once. The window's layout goes first, because it sizes the pill.
    window_layout_->activate();
    pill_layout_->activate();
}

// An area from 0 with width 1920 and a window 300 wide give max_x 1620, so a wanted 1750 becomes
// 1620. A window larger than the area is pinned to its top-left corner.
QPoint OverlayWindow::kept_inside(const QPoint& at, const QSize& window, const QRect& area) {
    const int max_x = area.left() + std::max(0, area.width() - window.width());
    const int max_y = area.top() + std::max(0, area.height() - window.height());
    return {std::clamp(at.x(), area.left(), max_x), std::clamp(at.y(), area.top(), max_y)};
}

void OverlayWindow::keep_on_screen() {
    const QScreen* on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (on == nullptr) {
        return;
    }
    const QPoint inside = kept_inside(pos(), size(), on->availableGeometry());
    if (inside != pos()) {
        move(inside);
    }
}

void OverlayWindow::show_on_overlay_surface() {
    std::unique_ptr<platform::OverlaySurface> surface;
    try {
        surface = platform::make_overlay_surface();
    } catch (const std::exception& e) {
        log_warning("No overlay surface: {}", e.what());
    }
    if (surface) {
        // Drags on the surface do not arrive as mouse events of this window, so the callbacks emit
        // its drag signals instead. They capture this window, and the presenter, as its child, is
        // deleted with it.
        auto* presenter = new OverlaySurfacePresenter(
            *this, std::move(surface),
            [this] { return click_through() ? QRegion() : pill_shape(); },
            [this] { emit dragged(); }, [this] { emit dropped_at(pos()); });
        presenter->setParent(this);
    } else if (platform::session_facilities().wayland) {
        // A Wayland window of its own would take the keyboard focus from the window the text
        // is for: here the pill stays off the screen, and the tray shows the state.
        setAttribute(Qt::WA_DontShowOnScreen);
        log_info("This Wayland desktop has no overlay layer: the status pill is not shown.");
    }
}

QString OverlayWindow::status_color(const QString& text) {
    // The comparison ignores case and the first match wins: a text with both words is green, and
    // READY, which has neither, is cyan.
    const QString upper = text.toUpper();
    if (upper.contains(QStringLiteral("RECORDING"))) {
        return QString::fromLatin1(Theme::ACCENT_GREEN);
    }
    if (upper.contains(QStringLiteral("THINKING"))) {
        return QString::fromLatin1(Theme::ACCENT_PURPLE);
    }
    return QString::fromLatin1(Theme::ACCENT_CYAN);
}

QPoint OverlayWindow::above_taskbar_position(const QRect& available, const QSize& window) {
    const int x = available.left() + floor_half(available.width() - window.width());
    const int y = available.bottom() - window.height() - kGapAboveBottom;
    return {x, y};
}

void OverlayWindow::update_status(const QString& text, const QString& reason) {
    status_label_->setText(text.toUpper());
    dot_color_ = status_color(text);
    set_dot_color(dot_color_);
    // One line: the pill is small. The whole reason is in the tooltip and the log.
    reason_label_->set_full_text(reason);
    // The reason and the level display take turns: with a reason the visualizer is hidden, which
    // also stops its timer.
    reason_label_->setVisible(!reason.isEmpty());
    visualizer_->setVisible(reason.isEmpty());
    setToolTip(reason);
}

void OverlayWindow::update_visualizer(float amp) {
    visualizer_->set_amplitude(amp);
}

void OverlayWindow::center_above_taskbar() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    move(above_taskbar_position(screen->availableGeometry(), size()));
}

void OverlayWindow::showEvent(QShowEvent* event) {
    if (self_placing_) {
        setWindowOpacity(opacity_setting());
        if (first_show_) {
            center_above_taskbar();
            first_show_ = false;
        }
    }
    if (testAttribute(Qt::WA_WState_Created) && windowType() == Qt::Tool) {
        keep_off_taskbar(*this);  // a tool window is nothing to switch to
    }
    FramelessWindow::showEvent(event);
    apply_blur(this);  // the system's backdrop where there is one (Windows)
    limit_input_to_pill();
}

// Draws the pill's outline in the shadow colour, moved down by the offset, then blurs it through a
// temporary graphics scene, because QGraphicsBlurEffect cannot be applied to a bare image.
QImage OverlayWindow::pill_shadow(const QSize& window, const QRect& pill) {
    QImage shape(window, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The pill's corners: half its height at most, as the style sheet draws them.
        const qreal radius = std::min<qreal>(
            kPillRadius * pill.height() / (kHeight - 2.0 * kWindowMargin), pill.height() / 2.0);
        // The radius takes the scale from the pill's height: 24 at the base height, 36 at one and
        // a half times that, unless half the height is less.
        path.addRoundedRect(QRectF(pill).translated(0.0, ModernFrame::kShadowOffsetY), radius,
                            radius);
        painter.fillPath(path, QColor(0, 0, 0, ModernFrame::kShadowAlpha));
    }
    QGraphicsScene scene;
    QGraphicsPixmapItem* item = scene.addPixmap(QPixmap::fromImage(shape));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(ModernFrame::kShadowBlur);
    item->setGraphicsEffect(blur);  // the item takes ownership
    QImage shadow(window, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    QPainter painter(&shadow);
    // Source and target are the same rectangle, so pixels map one to one. The scene's own bounds,
    // which the blur can enlarge, would be scaled to fit.
    scene.render(&painter, QRectF(QPointF(0, 0), window), QRectF(QPointF(0, 0), window));
    return shadow;
}

void OverlayWindow::paintEvent(QPaintEvent* event) {
    // The picture depends on the window size and the pill's place, so visualizer frames reuse it
    // until one of these changes.
    if (shadow_.size() != size() || shadow_pill_ != pill_rect()) {
        shadow_pill_ = pill_rect();
        shadow_ = pill_shadow(size(), shadow_pill_);
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(0, 0, shadow_);
}

QRect OverlayWindow::pill_rect() const {
    return pill_->geometry();
}

QRegion OverlayWindow::pill_shape() const {
    return rounded_shape(pill_rect(), kPillRadius);
}

// Builds the region from a full-width middle block and, for the corner rows, one-pixel strips
// mirrored top and bottom. The radius is cut to half the shorter side so that the corners cannot
// overlap.
QRegion OverlayWindow::rounded_shape(const QRect& rect, int radius) {
    radius = std::clamp(radius, 0, std::min(rect.width(), rect.height()) / 2);
    QRegion shape(rect.adjusted(0, radius, 0, -radius));
    for (int row = 0; row < radius; ++row) {
        const double dy = radius - (row + 0.5);
        // Pixels whose centre is within the corner's circle: x + 0.5 >= radius - dx.
        const double dx = std::sqrt(static_cast<double>(radius) * radius - dy * dy);
        // For radius 24 the top row has dy 23.5 and dx about 4.87, so 18.63 rounds up to an inset
        // of 19 pixels on either side; the innermost corner row, with dy 0.5, has inset 0.
        const int inset = static_cast<int>(std::ceil(radius - dx - 0.5));
        const int width = rect.width() - 2 * inset;
        if (width <= 0) {
            continue;
        }
        shape += QRect(rect.left() + inset, rect.top() + row, width, 1);
        shape += QRect(rect.left() + inset, rect.bottom() - row, width, 1);
    }
    return shape;
}

void OverlayWindow::set_click_through(bool on) {
    if (on == click_through()) {
        return;
    }
    // The widget keeps the flag for windows created later; a created window gets it directly,
    // which neither hides nor recreates it.
    overrideWindowFlags(windowFlags().setFlag(Qt::WindowTransparentForInput, on));
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowTransparentForInput, on);
    }
    if (!on) {
        // Taking the mouse again gives the window its whole area back.
        limit_input_to_pill();
    }
    // Comes last so that it also waits for the changes made above; on X11 a press could otherwise
    // still follow the old state.
    sync_window_system();
}

bool OverlayWindow::event(QEvent* event) {
    const bool handled = FramelessWindow::event(event);
    // A native window made again starts without a region, and a resize or a new layout can change
    // the pill's rectangle.
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Resize ||
        event->type() == QEvent::LayoutRequest) {
        limit_input_to_pill();
    }
    return handled;
}

void OverlayWindow::limit_input_to_pill() {
    // Asking for the native id would create the window too early, hence the first test. While
    // click-through is on, setting a region on X11 would make the pill take the mouse again.
    if (testAttribute(Qt::WA_WState_Created) && !click_through()) {
        set_input_region(*this, pill_rect());
    }
}

void OverlayWindow::set_dot_color(const QString& color) {
    status_dot_->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: %2px; border: %3px solid white;")
            .arg(color)
            .arg(px(kDotSize) / 2)
            .arg(std::max(1, px(2))));
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent* event) {
    const bool drag_ended = event->button() == Qt::LeftButton && dragging_;
    FramelessWindow::mouseReleaseEvent(event);
    if (!drag_ended) {
        return;
    }
    dragging_ = false;
    // Dropped partly off the screen (or on a panel), the pill comes back wholly onto the
    // screen under the pointer.
    const QScreen* under = QGuiApplication::screenAt(event->globalPosition().toPoint());
    // screenAt() gives null when the pointer lies on no screen; the window's own screen is then
    // used.
    if (under == nullptr) {
        under = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    }
    if (under != nullptr) {
        const QPoint inside = kept_inside(pos(), size(), under->availableGeometry());
        if (inside != pos()) {
            move(inside);
        }
    }
    // Sent after the correction, so that listeners get the final position, also when no move was
    // needed.
    emit dropped_at(pos());
}

}  // namespace parlomi
