/*
 * Builds the text correction rows and ties the model choice to the download row. The model combo's
 * shown value becomes the download row's target, and messages from that row appear in the hint
 * beneath it.
 */
#include "correction_page.h"

#include "model_download_row.h"
#include "setting_combo.h"
#include "setting_switch.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QLabel>

namespace parlomi {

CorrectionPage::CorrectionPage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("Text correction"), parent) {
    add_row(tr("Correct the text"), new SettingSwitch(bridge, setting::kLlmEnabled),
            tr("A local language model fixes or polishes each transcript before it is typed."));
    add_row(tr("Mode"), new SettingCombo(bridge, setting::kLlmMode));
    auto* model = new SettingCombo(bridge, setting::kLlmModelName);
    add_row(tr("Language model folder"), model,
            tr("A folder under models/llm holding the model file."));

    auto* download = new ModelDownloadRow(
        bridge, QStringLiteral("language_model"),
        [bridge](const QString& name) { return bridge->isLLMModelDownloaded(name); },
        [bridge](const QString&) { bridge->downloadLLM(); });
    // The target is set once by hand because the connection below reports only values shown from
    // then on.
    download->set_target(model->current_value().toString());
    connect(model, &SettingCombo::value_shown, download,
            [download](const QVariant& value) { download->set_target(value.toString()); });
    QLabel* hint = add_row(tr("Language model"), download);
    connect(download, &ModelDownloadRow::message_changed, hint,
            [hint](const QString& message) { show_hint(hint, message); });
    add_stretch();
}

}  // namespace parlomi
