/*
 * Gives a frame its card look once, at construction, with a style sheet for the surface and a
 * graphics effect for the shadow.
 */
#include "modern_frame.h"

#include "theme.h"

#include <QGraphicsDropShadowEffect>

namespace parlomi {

ModernFrame::ModernFrame(QWidget* parent) : QFrame(parent) {
    setObjectName(kObjectName);
    // The selector must match kObjectName or the card loses its look; selecting by name also keeps
    // the border and background off child widgets.
    setStyleSheet(QStringLiteral("#premiumFrame { background-color: %1;"
                                 " border: 1px solid %2; border-radius: 12px; }")
                      .arg(Theme::BG_CARD, Theme::BORDER_SUBTLE));

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0.0, kShadowOffsetY);
    shadow->setColor(QColor(0, 0, 0, kShadowAlpha));
    setGraphicsEffect(shadow);  // the frame takes ownership
}

}  // namespace parlomi
