#include "modern_slider.h"

#include "theme.h"

namespace parlomi {

ModernSlider::ModernSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    setStyleSheet(style_sheet());
}

QString ModernSlider::style_sheet() {
    return QStringLiteral(
               "QSlider::groove:horizontal { border: 1px solid %1; height: 4px;"
               " background: %1; margin: 2px 0; border-radius: 2px; }\n"
               "QSlider::handle:horizontal { background: %2; border: 2px solid white;"
               " width: 16px; height: 16px; margin: -7px 0; border-radius: 8px; }\n"
               "QSlider::add-page:horizontal { background: %1; }\n"
               "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }")
        .arg(Theme::BG_DARK, Theme::ACCENT_CYAN);
}

}  // namespace parlomi
