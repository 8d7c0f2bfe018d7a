#pragma once
// The overlay pill's look and place, and the interface scale of the screens. The scale is
// stored when the slider is let go (or moved by the keyboard), never during a drag, since a new
// scale rebuilds the window under the cursor.

#include "settings_page.h"

namespace parlomi {

class AppearancePage : public SettingsPage {
    Q_OBJECT

  public:
    AppearancePage(UIBridge* bridge, QWidget* parent = nullptr);
};

}  // namespace parlomi
