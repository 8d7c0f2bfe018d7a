#pragma once
// The speech model (its size with the download size, whether it is on disk, what is loaded and
// where it runs), the device it runs on, the language and the decoding options.

#include "settings_page.h"

namespace parlomi {

class SpeechPage : public SettingsPage {
    Q_OBJECT

  public:
    SpeechPage(UIBridge* bridge, QWidget* parent = nullptr);
};

}  // namespace parlomi
