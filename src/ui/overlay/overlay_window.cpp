#include "overlay_window.h"

#include "audio_visualizer.h"
#include "config_manager.h"
#include "input_region.h"
#include "logging.h"
#include "modern_fonts.h"
#include "modern_frame.h"
#include "overlay_surface_presenter.h"
#include "platform.h"
#include "style_generator.h"
#include "theme.h"
#include "window_backdrop.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace parlomi {

namespace {

constexpr int kWindowMargin = 10;
constexpr int kPillRadius = 24;
constexpr int kPillMarginH = 20;
constexpr int kPillMarginV = 10;
constexpr int kPillSpacing = 15;
constexpr int kContentSpacing = 2;
constexpr double kDefaultOpacity = 1.0;

// Floor division, also for a window wider than the area.
int floor_half(int value) {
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
    : pill_(new ModernFrame),
      status_dot_(new QWidget),
      status_label_(new QLabel),
      reason_label_(new QLabel),
      visualizer_(new AudioVisualizer) {
    setFixedSize(kWidth, kHeight);

    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin, kWindowMargin);

    pill_->setObjectName(QStringLiteral("pill"));
    pill_->setStyleSheet(StyleGenerator::get_glass_card(kPillRadius));
    // The window paints the pill's shadow itself, from a cached picture (see paintEvent): a
    // shadow effect on the pill would blur the whole pill again for every visualizer frame.
    pill_->setGraphicsEffect(nullptr);
    window_layout->addWidget(pill_);

    auto* pill_layout = new QHBoxLayout(pill_);
    pill_layout->setContentsMargins(kPillMarginH, kPillMarginV, kPillMarginH, kPillMarginV);
    pill_layout->setSpacing(kPillSpacing);

    status_dot_->setObjectName(QStringLiteral("statusDot"));
    status_dot_->setFixedSize(kDotSize, kDotSize);
    set_dot_color(Theme::ACCENT_CYAN);
    pill_layout->addWidget(status_dot_);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(kContentSpacing);
    pill_layout->addLayout(content);

    status_label_->setObjectName(QStringLiteral("statusLabel"));
    status_label_->setText(QStringLiteral("READY"));
    status_label_->setFont(load_modern_fonts());
    status_label_->setStyleSheet(
        QStringLiteral("color: white; font-weight: 800; font-size: 11px; letter-spacing: 2px;"));
    content->addWidget(status_label_);

    reason_label_->setObjectName(QStringLiteral("reasonLabel"));
    reason_label_->setStyleSheet(QStringLiteral("color: #d0d0d0; font-size: 10px;"));
    reason_label_->hide();
    content->addWidget(reason_label_);

    visualizer_->setObjectName(QStringLiteral("visualizer"));
    visualizer_->setFixedHeight(kVisualizerHeight);
    content->addWidget(visualizer_);

    show_on_overlay_surface();
    hide();
    first_show_ = true;
}

void OverlayWindow::show_on_overlay_surface() {
    std::unique_ptr<platform::OverlaySurface> surface;
    try {
        surface = platform::make_overlay_surface();
    } catch (const std::exception& e) {
        log_warning("No overlay surface: {}", e.what());
    }
    if (surface) {
        auto* presenter = new OverlaySurfacePresenter(
            *this, std::move(surface), [this] { return click_through() ? QRect() : pill_rect(); });
        presenter->setParent(this);
    } else if (platform::session_facilities().wayland) {
        // A Wayland window of its own would take the keyboard focus from the window the text
        // is for: here the pill stays off the screen, and the tray shows the state.
        setAttribute(Qt::WA_DontShowOnScreen);
        log_info("This Wayland desktop has no overlay layer: the status pill is not shown.");
    }
}

QString OverlayWindow::status_color(const QString& text) {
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
    set_dot_color(status_color(text));
    // One line: the pill is small. The whole reason is in the tooltip and the log.
    reason_label_->setText(
        reason_label_->fontMetrics().elidedText(reason, Qt::ElideRight, kWidth - 80));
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
    FramelessWindow::showEvent(event);
    apply_blur(this);  // the system's backdrop where there is one (Windows)
    limit_input_to_pill();
}

QImage OverlayWindow::pill_shadow(const QSize& window, const QRect& pill) {
    QImage shape(window, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(pill).translated(0.0, ModernFrame::kShadowOffsetY), kPillRadius,
                            kPillRadius);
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
    scene.render(&painter, QRectF(QPointF(0, 0), window), QRectF(QPointF(0, 0), window));
    return shadow;
}

void OverlayWindow::paintEvent(QPaintEvent* event) {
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
    sync_window_system();
}

bool OverlayWindow::event(QEvent* event) {
    const bool handled = FramelessWindow::event(event);
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Resize ||
        event->type() == QEvent::LayoutRequest) {
        limit_input_to_pill();
    }
    return handled;
}

void OverlayWindow::limit_input_to_pill() {
    if (testAttribute(Qt::WA_WState_Created) && !click_through()) {
        set_input_region(*this, pill_rect());
    }
}

void OverlayWindow::set_dot_color(const QString& color) {
    status_dot_->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 7px; border: 2px solid white;")
            .arg(color));
}

}  // namespace parlomi
