#pragma once
// The recent log lines, newest at the bottom, wrapped at the view's width (never scrolled
// sideways: the time and level at the start of each line stay in sight), with Copy. The view
// follows new lines while the page is on show.

#include "settings_page.h"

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
};

}  // namespace parlomi
