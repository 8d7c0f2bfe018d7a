#pragma once
// The hotkeys, how a recording is started and stopped, how the text reaches the focused
// application, and the start with the session.

#include "settings_page.h"

namespace parlomi {

class GeneralPage : public SettingsPage {
    Q_OBJECT

  public:
    GeneralPage(UIBridge* bridge, QWidget* parent = nullptr);
};

}  // namespace parlomi
