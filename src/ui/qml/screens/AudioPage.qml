import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlomi 1.0

// The microphone: which input, the noise gate with the live input level under it (on the
// gate's own scale, so that the gate can be set by eye: speech should go past the line, the
// room's quiet should stay below it), and when a recording stops by itself.
SectionPage {
    id: page
    objectName: "page_audio"
    title: qsTr("Audio")

    SettingChoice {
        id: deviceChoice
        key: "input_device"
        label: qsTr("Input device")
        describeUnknown: function(id) { return qsTr("Device %1 (not found)").arg(id); }
        Component.onCompleted: {
            const devices = Bridge.getAudioDevices();
            let ids = [null];
            let names = [qsTr("System Default")];
            for (let i = 0; i < devices.length; ++i) {
                ids.push(devices[i].id);
                names.push(devices[i].name);
            }
            labels = names;
            values = ids;
            load();
        }
    }
    SettingSlider {
        id: gate
        key: "silence_threshold"
        label: qsTr("Noise gate")
        from: 0.01
        to: 0.25
        step: 0.01
        format: function(v) { return Math.round(v * 100) + "%"; }
    }
    SettingRow {
        objectName: "row_input_level"
        label: qsTr("Input level")
        hint: Bridge.isRecording || Bridge.levelMonitoring
              ? qsTr("Speech should reach past the line; the quiet of the room should stay below it.")
              : qsTr("The level shows while this page is open.")

        LevelBar {
            objectName: "inputLevel"
            y: (Style.rowHeight - height) / 2
            // Under the slider's track, on the same scale.
            x: gate.control.leftPadding
            width: gate.control.availableWidth
            level: (Bridge.inputGateLevel - gate.from) / (gate.to - gate.from)
            mark: (gate.control.value - gate.from) / (gate.to - gate.from)
        }
    }
    SettingSlider {
        key: "silence_duration"
        label: qsTr("Stop after silence")
        from: 0.5
        to: 5.0
        step: 0.1
        decimals: 1
        format: function(v) { return v.toFixed(1) + " s"; }
    }
    SettingSwitch {
        key: "auto_stop_after_speech_only"
        label: qsTr("Wait for speech before stopping")
        hint: qsTr("Silence stops a recording only after you have said something.")
    }
    SettingChoice {
        key: "keep_microphone_open"
        label: qsTr("Keep microphone open")
        hint: qsTr("Keeps the last 0.3 s before the key press, so the first word is complete. The system shows the microphone as in use while it is open.")
    }

    // The level is measured while the page is on show (and during recordings).
    onVisibleChanged: Bridge.setLevelMonitoring(visible)
    Component.onDestruction: Bridge.setLevelMonitoring(false)
}
