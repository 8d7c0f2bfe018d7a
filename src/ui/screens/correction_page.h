#pragma once
// Text correction: whether a local language model fixes or polishes each transcript, how, with
// which model, and whether that model is on disk.

#include "settings_page.h"

namespace parlomi {

class CorrectionPage : public SettingsPage {
    Q_OBJECT

  public:
    CorrectionPage(UIBridge* bridge, QWidget* parent = nullptr);
};

}  // namespace parlomi
