#include "audio_page.h"

#include "level_bar.h"
#include "setting_combo.h"
#include "setting_slider.h"
#include "setting_switch.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QLabel>

namespace parlomi {

namespace {

constexpr double kGateMin = 0.01;
constexpr double kGateMax = 0.25;

// "System Default" first, naming the microphone it stands for now where the list tells.
QList<SettingCombo::Entry> device_entries(const UIBridge& bridge) {
    QList<SettingCombo::Entry> entries{{QVariant(), QObject::tr("System Default")}};
    for (const QVariant& device : bridge.getAudioDevices()) {
        const QVariantMap map = device.toMap();
        const QString name = map.value(QStringLiteral("name")).toString();
        entries.append({map.value(QStringLiteral("id")), name});
        if (map.value(QStringLiteral("default")).toBool()) {
            entries.first().text = QObject::tr("System Default (%1)").arg(name);
        }
    }
    return entries;
}

QString percent(double value) {
    return QStringLiteral("%1%").arg(qRound(value * 100));
}

}  // namespace

AudioPage::AudioPage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("Audio"), parent) {
    device_ = new SettingCombo(bridge, setting::kInputDevice, device_entries(*bridge));
    device_->set_describe_unknown([](const QVariant& id) {
        // A microphone's id is the sound server's name of it; older settings hold a position.
        return id.typeId() == QMetaType::QString ? tr("%1 (not connected)").arg(id.toString())
                                                 : tr("Device %1 (not found)").arg(id.toString());
    });
    add_row(tr("Input device"), device_,
            tr("System Default follows the microphone chosen in the system's sound settings."));
    connect(bridge, &UIBridge::audioDevicesChanged, this,
            [this] { device_->set_entries(device_entries(*this->bridge())); });

    gate_ = new SettingSlider(bridge, setting::kSilenceThreshold, {kGateMin, kGateMax, 0.01, 2},
                              percent);
    add_row(tr("Noise gate"), gate_);

    level_ = new LevelBar;
    level_->setObjectName(QStringLiteral("inputLevel"));
    level_->setFixedHeight(scale().px(8));
    level_hint_ = add_row(tr("Input level"), level_);
    connect(gate_, &SettingSlider::value_shown, this, &AudioPage::show_level);
    connect(bridge, &UIBridge::inputGateLevelChanged, this, &AudioPage::show_level);
    connect(bridge, &UIBridge::levelMonitoringChanged, this, &AudioPage::show_level);
    connect(bridge, &UIBridge::isRecordingChanged, this, &AudioPage::show_level);

    add_row(tr("Stop after silence"),
            new SettingSlider(bridge, setting::kSilenceDuration, {0.5, 5.0, 0.1, 1},
                              [](double v) { return QStringLiteral("%1 s").arg(v, 0, 'f', 1); }));
    add_row(tr("Wait for speech before stopping"),
            new SettingSwitch(bridge, setting::kAutoStopAfterSpeechOnly),
            tr("Silence stops a recording only after you have said something."));
    add_row(tr("Keep microphone open"), new SettingCombo(bridge, setting::kKeepMicrophoneOpen),
            tr("Keeps the last 0.3 s before the key press, so the first word is complete. The "
               "system shows the microphone as in use while it is open."));
    add_stretch();
    show_level();
}

AudioPage::~AudioPage() {
    // Only a page that holds the level lets go: a window that is built anew makes the new page
    // before the old one ends, and the new one may hold it by then.
    if (wants_level_) {
        bridge()->setLevelMonitoring(false);
    }
}

void AudioPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    wants_level_ = true;
    bridge()->setLevelMonitoring(true);
    bridge()->refreshAudioDevices();
}

void AudioPage::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    wants_level_ = false;
    bridge()->setLevelMonitoring(false);
    // Once more with the level's stream closed: where the audio library reads its devices only
    // when it starts, it can start anew only while no stream is open (see the README).
    bridge()->refreshAudioDevices();
}

void AudioPage::show_level() {
    const double span = kGateMax - kGateMin;
    level_->set_level((bridge()->inputGateLevel() - kGateMin) / span);
    level_->set_mark((gate_->value() - kGateMin) / span);
    const bool live = bridge()->isRecording() || bridge()->levelMonitoring();
    show_hint(level_hint_,
              live ? tr("Speech should reach past the mark; the quiet of the room should stay "
                        "below it.")
                   : tr("The level shows while this page is open."));
}

}  // namespace parlomi
