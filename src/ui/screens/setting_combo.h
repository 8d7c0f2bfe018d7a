#pragma once
// A setting with a fixed list of values, on a combo box named "setting_<key>". The values and
// their texts come from the bridge's list for the key unless given; a stored value outside the
// list is kept and shown (described by `describe_unknown`, the value itself by default). A user
// choice stores the chosen value at once.

#include "screen_combo_box.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

namespace parlomi {

class UIBridge;

class SettingCombo : public ScreenComboBox {
    Q_OBJECT

  public:
    struct Entry {
        QVariant value;
        QString text;
    };

    SettingCombo(UIBridge* bridge, const QString& key, QWidget* parent = nullptr);
    // With its own list of entries instead of the bridge's.
    SettingCombo(UIBridge* bridge, const QString& key, QList<Entry> entries,
                 QWidget* parent = nullptr);

    void set_describe_unknown(std::function<QString(const QVariant&)> describe);
    // A new list of entries (the stored value shown again among them).
    void set_entries(QList<Entry> entries);
    void load();
    // The value of the entry on show.
    QVariant current_value() const { return currentData(); }

  signals:
    // The entry on show changed (by the user or by a load).
    void value_shown(const QVariant& value);

  private:
    void init();

    UIBridge* bridge_;
    QString key_;
    QList<Entry> entries_;
    std::function<QString(const QVariant&)> describe_unknown_;
};

// The bridge's list of choices for `key` as entries.
QList<SettingCombo::Entry> bridge_choices(const UIBridge& bridge, const QString& key);

}  // namespace parlomi
