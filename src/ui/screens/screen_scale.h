#pragma once
// The interface scale of the widget screens: every size a screen sets goes through px(), so a
// screen built at scale 1.5 is 1.5 times as large. The screens are rebuilt when the scale
// changes (the settings window does that once the user lets go of the scale slider).

#include <QFont>

namespace parlomi {

class UIBridge;

class ScreenScale {
  public:
    // Scales outside 0.5..3 are clamped to it; 1 for anything that is not a number.
    explicit ScreenScale(double factor = 1.0);
    // The bridge's current uiScale.
    static ScreenScale of(const UIBridge& bridge);

    double factor() const { return factor_; }
    int px(double logical) const;
    // The interface font at `logical_px` pixels (times the scale), optionally bold.
    QFont font(double logical_px, bool bold = false) const;

  private:
    double factor_;
};

}  // namespace parlomi
