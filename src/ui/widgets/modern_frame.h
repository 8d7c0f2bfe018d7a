#pragma once
// A dark rounded card ("premiumFrame") with a soft drop shadow beneath it.

#include <QFrame>

namespace parlomi {

class ModernFrame : public QFrame {
    Q_OBJECT

  public:
    static constexpr const char* kObjectName = "premiumFrame";

    explicit ModernFrame(QWidget* parent = nullptr);
};

}  // namespace parlomi
