/*
 * Keeps one factor, brought into range on construction, and turns logical sizes into whole pixels
 * with it.
 */
#include "screen_scale.h"

#include "modern_fonts.h"
#include "ui_bridge.h"

#include <algorithm>
#include <cmath>

namespace parlomi {
namespace {
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 3.0;
}  // namespace

ScreenScale::ScreenScale(double factor)
    : factor_(std::isfinite(factor) && factor > 0 ? std::clamp(factor, kMinScale, kMaxScale)
                                                  : 1.0) {}

ScreenScale ScreenScale::of(const UIBridge& bridge) {
    return ScreenScale(bridge.uiScale());
}

int ScreenScale::px(double logical) const {
    // Halves round away from zero: 13 at scale 1.5 is 19.5 and gives 20.
    return static_cast<int>(std::lround(logical * factor_));
}

QFont ScreenScale::font(double logical_px, bool bold) const {
    QFont font = load_modern_fonts();
    // Qt does not accept a pixel size of 0 or less.
    font.setPixelSize(std::max(1, px(logical_px)));
    font.setBold(bold);
    return font;
}

}  // namespace parlomi
