#pragma once
// The user's own words: the dictionary (words and phrases that guide and correct recognition)
// and the replacements applied before delivery, the ready-made spoken commands among them.

#include "settings_page.h"

namespace parlomi {

class DictionaryPage : public SettingsPage {
    Q_OBJECT

  public:
    DictionaryPage(UIBridge* bridge, QWidget* parent = nullptr);
};

}  // namespace parlomi
