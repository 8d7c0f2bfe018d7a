#include "general_page.h"

#include "hotkey_recorder.h"
#include "modern_switch.h"
#include "setting_combo.h"
#include "setting_number.h"
#include "setting_switch.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QLabel>

namespace parlomi {

GeneralPage::GeneralPage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("General"), parent) {
    const QString record = QString::fromLatin1(setting::kHotkey);
    const QString translate = QString::fromLatin1(setting::kHotkeyTranslate);
    auto* record_recorder = new HotkeyRecorder(bridge, record, translate, tr("translate hotkey"));
    QLabel* record_hint = add_row(tr("Record hotkey"), record_recorder);
    connect(record_recorder, &HotkeyRecorder::message_changed, record_hint,
            [record_hint](const QString& message) { show_hint(record_hint, message); });
    auto* translate_recorder = new HotkeyRecorder(bridge, translate, record, tr("record hotkey"));
    QLabel* translate_hint = add_row(tr("Translate hotkey"), translate_recorder);
    connect(translate_recorder, &HotkeyRecorder::message_changed, translate_hint,
            [translate_hint](const QString& message) { show_hint(translate_hint, message); });

    add_row(tr("Recording mode"), new SettingCombo(bridge, setting::kRecordingMode),
            tr("Hold to talk: a short tap still starts a recording that the next press ends."));

    // Not a setting: the bridge's switch for the live hotkeys.
    auto* enabled = new ModernSwitch;
    enabled->setObjectName(QStringLiteral("hotkeysEnabled"));
    enabled->set_scale(scale().factor());
    enabled->setChecked(bridge->hotkeysEnabled());
    connect(enabled, &QAbstractButton::clicked, bridge, &UIBridge::setHotkeysEnabled);
    connect(bridge, &UIBridge::hotkeysEnabledChanged, enabled, [enabled](bool on) {
        if (enabled->isChecked() != on) {
            enabled->setChecked(on);
        }
    });
    add_row(tr("Hotkeys enabled"), enabled);

    add_row(tr("Input method"), new SettingCombo(bridge, setting::kInputMethod),
            tr("How the text reaches the application that has the focus."));
    add_row(tr("Restore the clipboard"), new SettingSwitch(bridge, setting::kRestoreClipboard),
            tr("After a paste, put back what the clipboard held before."));
    add_row(tr("Typing speed (chars/min)"),
            new SettingNumber(bridge, setting::kTypingSpeed, 10, 3000, 10));
    add_row(tr("Sound cues"), new SettingSwitch(bridge, setting::kSoundCues),
            tr("A short sound when a recording starts and when it stops."));
    add_row(tr("Run on startup"), new SettingSwitch(bridge, setting::kRunOnStartup));
    add_row(tr("Save recordings"), new SettingSwitch(bridge, setting::kSaveRecordings));
    add_stretch();
}

}  // namespace parlomi
