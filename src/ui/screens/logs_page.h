#pragma once
// The recent log lines, newest at the bottom, wrapped at the view's width (never scrolled
// sideways: the time and level at the start of each line stay in sight), with Copy (the lines
// shown, to the clipboard) and Open log folder (the log files, in the desktop's file manager).
// The page opens on the newest line and follows new lines while it is on show.

#include "settings_page.h"

class QLabel;
class QPlainTextEdit;

namespace parlomi {

class LogsPage : public SettingsPage {
    Q_OBJECT

  public:
    LogsPage(UIBridge* bridge, QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void append(const QString& line);

    QPlainTextEdit* view_;
    QLabel* note_;
};

}  // namespace parlomi
