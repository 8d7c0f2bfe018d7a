#pragma once
// The transcripts delivered so far, newest first, with a search field, whether to keep them and
// for how long. "Clear all" asks once more (its second click clears). At most kShownEntries
// cards are built (a line says how many more match), so a long history opens at once.

#include "settings_page.h"

class QLineEdit;
class QVBoxLayout;

namespace parlomi {

class GlassButton;

class HistoryPage : public SettingsPage {
    Q_OBJECT

  public:
    static constexpr int kShownEntries = 100;

    HistoryPage(UIBridge* bridge, QWidget* parent = nullptr);

    // The number of entries on show.
    int shown_entries() const { return shown_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();

    QLineEdit* search_;
    GlassButton* clear_;
    QLabel* empty_;
    QLabel* more_;
    QWidget* list_;
    QVBoxLayout* list_layout_;
    bool confirm_clear_ = false;
    int shown_ = 0;
};

}  // namespace parlomi
