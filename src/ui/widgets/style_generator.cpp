/*
 * Fills theme colours and sizes into style-sheet declarations.
 */
#include "style_generator.h"

namespace parlomi {

QString StyleGenerator::get_glass_card(int radius, bool border) {
    const QString border_rule =
        border ? QStringLiteral("border: 1px solid %1;").arg(Theme::BORDER_SUBTLE)
               : QStringLiteral("border: none;");
    // Each arg() replaces the lowest marker left, so the calls must keep the order colour, radius,
    // border rule.
    return QStringLiteral("background-color: %1; border-radius: %2px; %3")
        .arg(Theme::BG_GLASS)
        .arg(radius)
        .arg(border_rule);
}

QString StyleGenerator::get_glow_border(const QString& color) {
    return QStringLiteral("border: 1px solid %1;").arg(color);
}

}  // namespace parlomi
