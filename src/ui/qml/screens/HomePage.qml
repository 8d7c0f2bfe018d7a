import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlomi 1.0

// The first page of the settings window: what Parlomi is doing now (with the reason of an
// error), the live input level, a Record/Stop button, the hotkeys, the model and where it runs,
// and the last transcript with Copy.
ColumnLayout {
    id: page
    objectName: "page_home"
    spacing: Style.px(14)

    property string recordHotkey: ""
    property string translateHotkey: ""

    function load() {
        recordHotkey = Bridge.formatHotkey(String(Bridge.getSetting("hotkey") || ""));
        translateHotkey = Bridge.formatHotkey(String(Bridge.getSetting("hotkey_translate") || ""));
    }

    function statusColour(status) {
        if (status === "Recording") return Style.good;
        if (status === "Thinking" || status.indexOf("Transcribing") === 0) return Style.thinking;
        if (status === "Error") return Style.bad;
        return Style.accent;
    }

    Component.onCompleted: load()
    Connections {
        target: SettingsSync
        function onReloadRequested() { page.load() }
    }
    Connections {
        target: Bridge
        function onSettingChanged(key) {
            if (key === "hotkey" || key === "hotkey_translate") page.load();
        }
    }

    Label {
        text: qsTr("Home")
        color: Style.text
        font.pixelSize: Style.titleFontSize
        font.bold: true
    }

    // The status, its reason, the level and the button.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: statusColumn.implicitHeight + Style.px(28)
        radius: Style.radius
        color: Style.card
        border.color: Style.border

        ColumnLayout {
            id: statusColumn
            anchors.fill: parent
            anchors.margins: Style.px(14)
            spacing: Style.px(10)

            RowLayout {
                spacing: Style.px(10)
                Rectangle {
                    objectName: "homeDot"
                    implicitWidth: Style.px(12)
                    implicitHeight: Style.px(12)
                    radius: width / 2
                    color: page.statusColour(Bridge.statusText)
                }
                Label {
                    objectName: "homeStatus"
                    Layout.fillWidth: true
                    text: Bridge.statusText.toUpperCase()
                    color: Style.text
                    font.pixelSize: Style.px(20)
                    font.bold: true
                    font.letterSpacing: Style.px(2)
                }
                ActionButton {
                    objectName: "homeRecord"
                    text: Bridge.isRecording ? qsTr("Stop") : qsTr("Record")
                    enabled: Bridge.isRecording || !Bridge.isProcessing
                    onClicked: Bridge.toggle_recording()
                }
            }
            Label {
                objectName: "homeReason"
                Layout.fillWidth: true
                visible: Bridge.statusText === "Error" && Bridge.statusDetail.length > 0
                text: Bridge.statusDetail
                wrapMode: Text.WordWrap
                color: Style.bad
                font.pixelSize: Style.fontSize
            }
            LevelBar {
                objectName: "homeLevel"
                Layout.fillWidth: true
                level: Bridge.isRecording ? Bridge.amplitude : 0
            }
        }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Style.gap
        rowSpacing: Style.px(8)

        Label {
            text: qsTr("Hotkeys")
            color: Style.textDim
            font.pixelSize: Style.fontSize
            Layout.preferredWidth: Style.labelWidth
        }
        Label {
            objectName: "homeHotkeys"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Style.text
            font.pixelSize: Style.fontSize
            text: qsTr("%1 to dictate, %2 to translate").arg(page.recordHotkey)
                                                          .arg(page.translateHotkey)
                  + (Bridge.hotkeysEnabled ? "" : qsTr(" (suspended)"))
        }
        Label {
            text: qsTr("Model")
            color: Style.textDim
            font.pixelSize: Style.fontSize
        }
        Label {
            objectName: "homeModel"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Style.text
            font.pixelSize: Style.fontSize
            text: Bridge.modelInfo.length > 0 ? Bridge.modelInfo : qsTr("Not loaded yet")
        }
    }

    // The last transcript.
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        radius: Style.radius
        color: Style.card
        border.color: Style.border

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Style.px(14)
            spacing: Style.px(8)

            RowLayout {
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Last transcript")
                    color: Style.textDim
                    font.pixelSize: Style.fontSize
                }
                ActionButton {
                    objectName: "homeCopy"
                    text: qsTr("Copy")
                    enabled: Bridge.lastTranscript.length > 0
                    onClicked: Bridge.copyText(Bridge.lastTranscript)
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                TextArea {
                    objectName: "homeTranscript"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Bridge.lastTranscript.length > 0 ? Style.text : Style.textDim
                    selectionColor: Style.accentDim
                    font.family: Style.monoFamily
                    font.pixelSize: Style.fontSize
                    text: Bridge.lastTranscript.length > 0 ? Bridge.lastTranscript
                                                           : qsTr("Nothing dictated yet.")
                    background: null
                }
            }
        }
    }
}
