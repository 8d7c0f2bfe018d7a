/*
 * Edits one stored setting as free text. Typing restarts a one-shot timer, and the timer, the end
 * of editing and the destructor all lead to commit(), which writes only a text that differs from
 * the stored one.
 */
#include "setting_text.h"

#include "ui_bridge.h"

namespace parlomi {

SettingText::SettingText(UIBridge* bridge, const QString& key, QWidget* parent)
    : QLineEdit(parent), bridge_(bridge), key_(key) {
    setObjectName(QStringLiteral("setting_") + key);
    setFocusPolicy(Qt::StrongFocus);
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    load();
    connect(&pause_, &QTimer::timeout, this, &SettingText::commit);
    // textEdited reports typing but not setText(), so load() never starts the timer.
    connect(this, &QLineEdit::textEdited, &pause_, qOverload<>(&QTimer::start));
    connect(this, &QLineEdit::editingFinished, this, &SettingText::commit);
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& changed) {
        if (changed == key_ && !hasFocus()) {
            load();
        }
    });
}

SettingText::~SettingText() {
    // A running timer means the last edit is not stored yet; the bridge must therefore outlive
    // this field.
    if (pause_.isActive()) {
        commit();
    }
}

void SettingText::load() {
    const QVariant stored = bridge_->getSetting(key_);
    setText(stored.isNull() ? QString() : stored.toString());
    setCursorPosition(0);  // the start of a long text
}

void SettingText::commit() {
    pause_.stop();
    if (bridge_->getSetting(key_).toString() != text()) {
        bridge_->setSetting(key_, text());
    }
}

}  // namespace parlomi
