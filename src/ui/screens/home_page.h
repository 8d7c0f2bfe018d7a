#pragma once
// The first page: what Parlomi is doing now (with the reason of an error), the live input level,
// a Record/Stop button, the hotkeys, the model and where it runs, and the last transcript with
// Copy.

#include "settings_page.h"

class QPlainTextEdit;

namespace parlomi {

class GlassButton;
class LevelBar;

class HomePage : public SettingsPage {
    Q_OBJECT

  public:
    HomePage(UIBridge* bridge, QWidget* parent = nullptr);

  private:
    void show_status();
    void show_hotkeys();
    void show_transcript();

    QLabel* dot_;
    QLabel* status_;
    QLabel* reason_;
    GlassButton* record_;
    LevelBar* level_;
    QLabel* hotkeys_;
    QLabel* model_;
    QLabel* mechanisms_;
    GlassButton* copy_binding_;
    QPlainTextEdit* transcript_;
    GlassButton* copy_;
};

}  // namespace parlomi
