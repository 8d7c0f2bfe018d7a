#pragma once
// A dark rounded card ("premiumFrame") with a soft drop shadow beneath it.

#include <QFrame>

namespace parlomi {

class ModernFrame : public QFrame {
    Q_OBJECT

  public:
    static constexpr const char* kObjectName = "premiumFrame";
    // The drop shadow beneath the card.
    static constexpr double kShadowBlur = 25.0;
    static constexpr double kShadowOffsetY = 8.0;
    static constexpr int kShadowAlpha = 180;

    explicit ModernFrame(QWidget* parent = nullptr);
};

}  // namespace parlomi
