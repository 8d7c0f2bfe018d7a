#pragma once
// Style-sheet fragments of the glass look.

#include "theme.h"

#include <QString>

namespace parlomi {

struct StyleGenerator {
    // A bare declaration list (no selector): translucent glass background, rounded corners of
    // `radius` px and, with `border`, the subtle 1 px border ("border: none;" without it).
    // Set as a whole style sheet it also reaches the widget's children through the cascade.
    static QString get_glass_card(int radius = 12, bool border = true);

    // The single declaration "border: 1px solid {color};".
    static QString get_glow_border(const QString& color = Theme::ACCENT_CYAN);

    StyleGenerator() = delete;
};

}  // namespace parlomi
