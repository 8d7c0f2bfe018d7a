/*
 * Builds the form from rows whose controls read and write their settings through the bridge. The
 * model size box drives the rest: its value is handed to the download row, the speed row and the
 * info label once at construction, and again on each value_shown. Those rows send their messages
 * back into the hint label under them. The lambdas hold raw pointers, so the bridge has to outlive
 * the page.
 */
#include "speech_page.h"

#include "model_download_row.h"
#include "model_sizes.h"
#include "model_speed_row.h"
#include "screen_combo_box.h"
#include "screen_style.h"
#include "setting_combo.h"
#include "setting_number.h"
#include "setting_switch.h"
#include "setting_text.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

namespace parlomi {

namespace {

// The language list works with display names; the setting holds codes.
QComboBox* make_language_box(UIBridge* bridge) {
    auto* box = new ScreenComboBox;
    box->setObjectName(QStringLiteral("setting_language"));
    box->setFocusPolicy(Qt::StrongFocus);
    box->addItems(bridge->get_supported_languages());
    // Runs once at the start and again after each language change, whoever made it. findText gives
    // -1 for a name that is not in the list, which leaves the box with nothing selected.
    const auto load = [box, bridge] {
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(box->findText(bridge->get_current_language_name()));
    };
    load();
    // activated fires for a choice by the user, not for setCurrentIndex, so load() showing a
    // stored value never writes it back.
    QObject::connect(box, &QComboBox::activated, bridge, [box, bridge](int index) {
        bridge->set_language_by_name(box->itemText(index));
    });
    // With box as the context object the connection ends when the box is destroyed, so load cannot
    // run on a dead pointer.
    QObject::connect(bridge, &UIBridge::settingChanged, box, [load](const QString& key) {
        if (key == QLatin1String(setting::kLanguage)) {
            load();
        }
    });
    return box;
}

}  // namespace

SpeechPage::SpeechPage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("Speech"), parent) {
    QList<SettingCombo::Entry> sizes;
    // Only the label is rewritten; the stored value stays as the bridge gave it.
    for (const SettingCombo::Entry& entry : bridge_choices(*bridge, setting::kModelSize)) {
        sizes.append({entry.value, whisper_choice_text(entry.value.toString(), entry.text)});
    }
    auto* model = new SettingCombo(bridge, setting::kModelSize, sizes);
    add_row(tr("Model size"), model,
            tr("Larger models are more accurate but need much more memory and time."));

    auto* download = new ModelDownloadRow(
        bridge, QStringLiteral("speech_model"),
        [bridge](const QString& size) { return bridge->isModelDownloaded(size); },
        [bridge](const QString& size) { bridge->downloadModel(size); });
    // The box already has its value by now, and a signal sent before the connection below is not
    // received, so the first target is set by hand.
    download->set_target(model->current_value().toString());
    connect(model, &SettingCombo::value_shown, download,
            [download](const QVariant& value) { download->set_target(value.toString()); });
    QLabel* download_hint = add_row(tr("Model file"), download);
    connect(download, &ModelDownloadRow::message_changed, download_hint,
            [download_hint](const QString& message) { show_hint(download_hint, message); });
    // Set after the hint is connected, so that a message sent from here on reaches it.
    download->set_damage_check([bridge](const QString& size) { return bridge->modelDamage(size); },
                               [bridge](const QString& size) { bridge->repairModel(size); });

    auto* speed = new ModelSpeedRow(bridge);
    speed->set_target(model->current_value().toString());
    connect(model, &SettingCombo::value_shown, speed,
            [speed](const QVariant& value) { speed->set_target(value.toString()); });
    QLabel* speed_hint = add_row(tr("Speed on this computer"), speed);
    connect(speed, &ModelSpeedRow::message_changed, speed_hint,
            [speed_hint](const QString& message) { show_hint(speed_hint, message); });

    // What is loaded, or, for the chosen size, that it is damaged and why.
    auto* info = make_label(QString(), "value");
    info->setObjectName(QStringLiteral("modelInfo"));
    info->setWordWrap(true);
    // Damage is looked up for the size chosen in the box, while modelInfo tells what is loaded,
    // and the two can differ for a while after a new choice. Damage wins: the label then turns to
    // the error role, and goes back to "value" once the damage text is empty.
    const auto show_info = [info, bridge, model] {
        const QString damage = bridge->modelDamage(model->current_value().toString());
        set_role(info, damage.isEmpty() ? "value" : "error");
        if (!damage.isEmpty()) {
            info->setText(tr("Damaged: %1. Repair downloads it again.").arg(damage));
        } else {
            // The shell publishes an empty info when no model is loaded.
            info->setText(bridge->modelInfo().isEmpty() ? tr("Not loaded yet")
                                                        : bridge->modelInfo());
        }
    };
    show_info();
    // Each of the three sources can make the label stale on its own: a finished load, a change of
    // the model files or their damage, and another size in the box.
    connect(bridge, &UIBridge::modelInfoChanged, info, show_info);
    connect(bridge, &UIBridge::modelStatesChanged, info, show_info);
    connect(model, &SettingCombo::value_shown, info, show_info);
    add_row(tr("Model Info"), info);

    add_row(tr("Compute device"), new SettingCombo(bridge, setting::kComputeDevice));
    add_row(tr("Compute type"), new SettingCombo(bridge, setting::kComputeType));
    add_row(tr("Language"), make_language_box(bridge));
    add_row(tr("Task"), new SettingCombo(bridge, setting::kTask));
    add_row(tr("Beam size"), new SettingNumber(bridge, setting::kBeamSize, 1, 10));
    add_row(tr("Best of"), new SettingNumber(bridge, setting::kBestOf, 1, 10));
    add_row(tr("Voice activity filter"), new SettingSwitch(bridge, setting::kVadFilter));
    add_row(tr("Condition on previous text"),
            new SettingSwitch(bridge, setting::kConditionOnPreviousText));
    add_row(tr("Initial prompt"), new SettingText(bridge, setting::kInitialPrompt),
            tr("Words the model should expect, such as names and terms."));
    add_row(tr("No-repeat n-gram size"),
            new SettingNumber(bridge, setting::kNoRepeatNgramSize, 0, 10));
    add_row(tr("Unload models after use"),
            new SettingSwitch(bridge, setting::kUnloadModelsAfterUse),
            tr("Frees memory between recordings; each recording then loads the model again."));
    add_stretch();
}

}  // namespace parlomi
