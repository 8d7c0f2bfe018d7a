/*
 * Shows one stored setting as a drop-down list and writes the user's pick back through the bridge.
 * Both constructors end in init(), which fills the list and then connects the signals. A pick goes
 * to the bridge, and a change notice for the same key leads back to load(). Since load() reads the
 * bridge afresh and rebuilds the list, the bridge holds the true value and the widget only mirrors
 * it.
 */
#include "setting_combo.h"

#include "ui_bridge.h"

#include <QSignalBlocker>
#include <QVariantMap>

namespace parlomi {

namespace {

// Stored values compare by their text (the store gives numbers back as numbers, the lists may
// hold them as text); null only matches null.
bool same_value(const QVariant& a, const QVariant& b) {
    // Without this test a null would match an empty text, because both convert to the same string.
    if (a.isNull() || b.isNull()) {
        return a.isNull() && b.isNull();
    }
    return a.toString() == b.toString();
}

}  // namespace

QList<SettingCombo::Entry> bridge_choices(const UIBridge& bridge, const QString& key) {
    QList<SettingCombo::Entry> entries;
    for (const QVariant& item : bridge.settingChoices(key)) {
        const QVariantMap map = item.toMap();
        entries.append(
            {map.value(QStringLiteral("value")), map.value(QStringLiteral("text")).toString()});
    }
    return entries;
}

SettingCombo::SettingCombo(UIBridge* bridge, const QString& key, QWidget* parent)
    : SettingCombo(bridge, key, bridge_choices(*bridge, key), parent) {}

SettingCombo::SettingCombo(UIBridge* bridge, const QString& key, QList<Entry> entries,
                           QWidget* parent)
    : ScreenComboBox(parent), bridge_(bridge), key_(key), entries_(std::move(entries)) {
    init();
}

void SettingCombo::init() {
    setObjectName(QStringLiteral("setting_") + key_);
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    // Has to be set before load(), which calls it for a value outside the list; calling an empty
    // std::function throws.
    describe_unknown_ = [](const QVariant& value) { return value.toString(); };
    load();
    // activated comes from a user's pick and not from setCurrentIndex(), so a load never writes
    // the setting back.
    connect(this, &QComboBox::activated, this,
            [this](int index) { bridge_->setSetting(key_, itemData(index)); });
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit value_shown(itemData(index)); });
    connect(bridge_, &UIBridge::settingChanged, this, [this](const QString& changed) {
        if (changed == key_) {
            load();
        }
    });
}

void SettingCombo::set_describe_unknown(std::function<QString(const QVariant&)> describe) {
    describe_unknown_ = std::move(describe);
    load();
}

void SettingCombo::set_entries(QList<Entry> entries) {
    entries_ = std::move(entries);
    load();
}

void SettingCombo::load() {
    const QVariant stored = bridge_->getSetting(key_);
    {
        // Keeps clear(), addItem() and setCurrentIndex() from sending value_shown for passing
        // states. It blocks this object's own signals too, so the single emit has to wait until
        // the scope ends.
        const QSignalBlocker quiet(this);
        clear();
        int selected = -1;
        for (const Entry& entry : entries_) {
            // The first match wins among duplicates. count() is read before addItem(), so it is
            // the index the entry is about to get: 1 for the second entry.
            if (selected < 0 && same_value(entry.value, stored)) {
                selected = count();
            }
            addItem(entry.text, entry.value);
        }
        if (selected < 0 && stored.isValid() && !stored.isNull()) {
            addItem(describe_unknown_(stored), stored);
            selected = count() - 1;
        }
        // Needed even for -1: Qt selects the first item added to an empty combo box, while a null
        // setting without a null entry should show nothing.
        setCurrentIndex(selected);
    }
    emit value_shown(currentData());
}

}  // namespace parlomi
