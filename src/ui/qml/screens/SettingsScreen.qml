import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Parlomi 1.0

// The settings screen. Every control reads its setting through the bridge when it is built (and
// again on reload()) and writes it back the moment the user changes it; the parts of the
// application that read a setting at each use see the change at once.
ApplicationWindow {
    id: window
    objectName: "settingsWindow"
    title: "Parlomi Settings"
    width: Style.px(840)
    height: Style.px(620)
    minimumWidth: Style.px(700)
    minimumHeight: Style.px(480)
    color: Style.window
    flags: Qt.Window | (alwaysOnTop ? Qt.WindowStaysOnTopHint : 0)

    property bool alwaysOnTop: Boolean(Bridge.getSetting("always_on_top"))
    property int currentSection: 0
    readonly property var sections: [
        { name: "home", title: qsTr("Home"), icon: "home" },
        { name: "general", title: qsTr("General"), icon: "settings" },
        { name: "speech", title: qsTr("Speech"), icon: "microphone" },
        { name: "audio", title: qsTr("Audio"), icon: "equalizer" },
        { name: "correction", title: qsTr("Text correction"), icon: "smart_toy" },
        { name: "appearance", title: qsTr("Appearance"), icon: "visibility" },
        { name: "history", title: qsTr("History"), icon: "history" },
        { name: "logs", title: qsTr("Logs"), icon: "terminal" }
    ]

    // Reads every setting again, for a screen shown anew after others may have written them.
    function reload() {
        alwaysOnTop = Boolean(Bridge.getSetting("always_on_top"));
        SettingsSync.reloadRequested();
    }

    function showSection(name) {
        for (let i = 0; i < sections.length; ++i) {
            if (sections[i].name === name) {
                currentSection = i;
                return true;
            }
        }
        return false;
    }

    Connections {
        target: Bridge
        function onSettingChanged(key, value) {
            if (key === "always_on_top")
                window.alwaysOnTop = Boolean(value);
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar: the brand, the sections, the resource line.
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: Style.px(190)
            color: Style.sidebar

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: Style.px(12)
                spacing: Style.px(4)

                Label {
                    text: "PARLOMI"
                    color: Style.accent
                    font.pixelSize: Style.px(15)
                    font.bold: true
                    font.letterSpacing: Style.px(3)
                    Layout.bottomMargin: Style.px(14)
                    Layout.topMargin: Style.px(6)
                    Layout.leftMargin: Style.px(10)
                }
                Repeater {
                    model: window.sections
                    delegate: SidebarButton {
                        required property int index
                        required property var modelData
                        objectName: "section_" + modelData.name
                        text: modelData.title
                        iconName: modelData.icon
                        current: window.currentSection === index
                        Layout.fillWidth: true
                        onClicked: window.currentSection = index
                    }
                }
                Item { Layout.fillHeight: true }
                Label {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    Layout.leftMargin: Style.px(10)
                    wrapMode: Text.WordWrap
                    color: Style.textDim
                    font.pixelSize: Style.smallFontSize
                    // The graphics memory only where there is a GPU to report it.
                    text: qsTr("CPU %1%  \u00b7  RAM %2 MB").arg(Bridge.appCpu.toFixed(1))
                                                          .arg(Bridge.appRamMb.toFixed(0))
                          + (Bridge.appVramMb > 0 || Bridge.appVramPercent > 0
                             ? qsTr("\nVRAM %1 MB (%2%)").arg(Bridge.appVramMb.toFixed(0))
                                                          .arg(Bridge.appVramPercent.toFixed(1))
                             : "")
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: Style.px(20)
            currentIndex: window.currentSection

            HomePage {}

            SectionPage {
                objectName: "page_general"
                title: qsTr("General")

                HotkeyRecorder {
                    key: "hotkey"
                    label: qsTr("Record hotkey")
                }
                HotkeyRecorder {
                    key: "hotkey_translate"
                    label: qsTr("Translate hotkey")
                }
                SettingChoice {
                    key: "recording_mode"
                    label: qsTr("Recording mode")
                    hint: qsTr("Hold to talk: a short tap still starts a recording that the next press ends.")
                }
                SettingRow {
                    label: qsTr("Hotkeys enabled")
                    objectName: "row_hotkeys_enabled"
                    ToggleSwitch {
                        id: hotkeysSwitch
                        objectName: "hotkeysEnabled"
                        checked: Bridge.hotkeysEnabled
                        onToggled: Bridge.hotkeysEnabled = checked
                    }
                    Connections {
                        target: Bridge
                        function onHotkeysEnabledChanged(enabled) { hotkeysSwitch.checked = enabled }
                    }
                }
                SettingChoice {
                    key: "input_method"
                    label: qsTr("Input method")
                    hint: qsTr("How the text reaches the application that has the focus.")
                }
                SettingSwitch {
                    key: "restore_clipboard"
                    label: qsTr("Restore the clipboard")
                    hint: qsTr("After a paste, put back what the clipboard held before.")
                }
                SettingNumber {
                    key: "typing_speed"
                    label: qsTr("Typing speed (chars/min)")
                    from: 10
                    to: 3000
                    step: 10
                }
                SettingSwitch {
                    key: "sound_cues"
                    label: qsTr("Sound cues")
                    hint: qsTr("A short sound when a recording starts and when it stops.")
                }
                SettingSwitch {
                    key: "run_on_startup"
                    label: qsTr("Run on startup")
                }
                SettingSwitch {
                    key: "save_recordings"
                    label: qsTr("Save recordings")
                }
            }

            SectionPage {
                objectName: "page_speech"
                title: qsTr("Speech")

                SettingChoice {
                    id: modelChoice
                    key: "model_size"
                    label: qsTr("Model size")
                    hint: qsTr("Larger models are more accurate but need much more memory.")
                }
                ModelDownloadRow {
                    name: "speech_model"
                    label: qsTr("Model file")
                    target: modelChoice.control.currentValue === undefined
                            ? "" : String(modelChoice.control.currentValue)
                    isPresent: function(size) { return size.length > 0 && Bridge.isModelDownloaded(size); }
                    startDownload: function(size) { Bridge.downloadModel(size); }
                }
                SettingChoice {
                    key: "compute_device"
                    label: qsTr("Compute device")
                }
                SettingChoice {
                    key: "compute_type"
                    label: qsTr("Compute type")
                }
                SettingRow {
                    id: languageRow
                    objectName: "row_language"
                    label: qsTr("Language")

                    function load() {
                        const names = Bridge.get_supported_languages();
                        languageBox.model = names;
                        languageBox.currentIndex = names.indexOf(Bridge.get_current_language_name());
                    }

                    ChoiceBox {
                        id: languageBox
                        objectName: "setting_language"
                        onActivated: function(index) { Bridge.set_language_by_name(textAt(index)) }
                    }
                    Component.onCompleted: load()
                    Connections {
                        target: SettingsSync
                        function onReloadRequested() { languageRow.load() }
                    }
                }
                SettingChoice {
                    key: "task"
                    label: qsTr("Task")
                }
                SettingNumber {
                    key: "beam_size"
                    label: qsTr("Beam size")
                    from: 1
                    to: 10
                }
                SettingNumber {
                    key: "best_of"
                    label: qsTr("Best of")
                    from: 1
                    to: 10
                }
                SettingSwitch {
                    key: "vad_filter"
                    label: qsTr("Voice activity filter")
                }
                SettingSwitch {
                    key: "condition_on_previous_text"
                    label: qsTr("Condition on previous text")
                }
                SettingText {
                    key: "initial_prompt"
                    label: qsTr("Initial prompt")
                }
                SettingNumber {
                    key: "no_repeat_ngram_size"
                    label: qsTr("No-repeat n-gram size")
                    from: 0
                    to: 10
                }
                SettingSwitch {
                    key: "unload_models_after_use"
                    label: qsTr("Unload models after use")
                    hint: qsTr("Frees memory between recordings; each recording then loads the model again.")
                }
            }

            AudioPage {}

            SectionPage {
                objectName: "page_correction"
                title: qsTr("Text correction")

                SettingSwitch {
                    key: "llm_enabled"
                    label: qsTr("Correct the text")
                    hint: qsTr("A local language model fixes or polishes each transcription before it is typed.")
                }
                SettingChoice {
                    key: "llm_mode"
                    label: qsTr("Mode")
                }
                SettingChoice {
                    id: llmChoice
                    key: "llm_model_name"
                    label: qsTr("Language model folder")
                    hint: qsTr("A folder under models/llm holding the model file.")
                }
                ModelDownloadRow {
                    name: "language_model"
                    label: qsTr("Language model")
                    target: llmChoice.control.currentValue === undefined
                            ? "" : String(llmChoice.control.currentValue)
                    isPresent: function(name) { return Bridge.isLLMModelDownloaded(name); }
                    startDownload: function() { Bridge.downloadLLM(); }
                }
            }

            SectionPage {
                objectName: "page_appearance"
                title: qsTr("Appearance")

                SettingSlider {
                    key: "opacity"
                    label: qsTr("Overlay opacity")
                    from: 0.4
                    to: 1.0
                    step: 0.01
                    format: function(v) { return Math.round(v * 100) + "%"; }
                }
                SettingChoice {
                    key: "visualizer_style"
                    label: qsTr("Visualizer style")
                }
                SettingSwitch {
                    key: "always_on_top"
                    label: qsTr("Always on top")
                }
                SettingChoice {
                    key: "overlay_position"
                    label: qsTr("Overlay position")
                }
                SettingNumber {
                    key: "overlay_offset_x"
                    label: qsTr("Horizontal offset (px)")
                    from: -4000
                    to: 4000
                }
                SettingNumber {
                    key: "overlay_offset_y"
                    label: qsTr("Vertical offset (px)")
                    from: -4000
                    to: 4000
                }
                SettingSlider {
                    key: "ui_scale"
                    label: qsTr("Interface scale")
                    from: 0.75
                    to: 2.0
                    step: 0.05
                    format: function(v) { return Math.round(v * 100) + "%"; }
                }
            }

            HistoryPage {}

            ColumnLayout {
                id: logsPage
                objectName: "page_logs"
                spacing: Style.px(10)

                Label {
                    text: qsTr("Logs")
                    color: Style.text
                    font.pixelSize: Style.titleFontSize
                    font.bold: true
                }
                ScrollView {
                    id: logScroll
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true

                    TextArea {
                        id: logView
                        objectName: "logView"
                        readOnly: true
                        wrapMode: TextEdit.NoWrap
                        selectByMouse: true
                        color: Style.text
                        selectionColor: Style.accentDim
                        font.family: Style.monoFamily
                        font.pixelSize: Style.smallFontSize
                        // Joined only while the page is shown.
                        text: logsPage.visible ? Bridge.allLogs : ""
                        onTextChanged: cursorPosition = length
                        background: Rectangle {
                            radius: Style.radius
                            color: Style.card
                            border.color: Style.border
                        }
                    }
                }
            }
        }
    }
}
