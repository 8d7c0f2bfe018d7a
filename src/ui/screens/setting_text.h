#pragma once
// A free-text setting on a line field named "setting_<key>". The text is stored when editing
// ends (Enter, or the focus leaves) and after a short pause in typing, so a window closed while
// typing loses nothing. A write by anyone else shows in the field unless the user is editing it.

#include <QLineEdit>
#include <QString>
#include <QTimer>

namespace parlomi {

class UIBridge;

class SettingText : public QLineEdit {
    Q_OBJECT

  public:
    static constexpr int kPauseMs = 600;

    SettingText(UIBridge* bridge, const QString& key, QWidget* parent = nullptr);
    ~SettingText() override;

    void load();

  private:
    void commit();

    UIBridge* bridge_;
    QString key_;
    QTimer pause_;
};

}  // namespace parlomi
