import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlomi 1.0

// The transcripts delivered so far, newest first, with a search field. Each entry can be
// copied, pasted again into the window that had the focus before the screen opened, played
// (when its recording was kept) and deleted; "Clear all" asks once more before it empties the
// history.
ColumnLayout {
    id: page
    objectName: "page_history"
    spacing: Style.px(10)

    property var entries: []
    property bool confirmClear: false

    function refresh() {
        entries = visible ? Bridge.historyEntries(searchField.text) : [];
    }

    onVisibleChanged: {
        confirmClear = false;
        refresh();
    }
    Connections {
        target: Bridge
        function onHistoryChanged() { page.refresh() }
    }

    Label {
        text: qsTr("History")
        color: Style.text
        font.pixelSize: Style.titleFontSize
        font.bold: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.gap

        TextField {
            id: searchField
            objectName: "historySearch"
            Layout.fillWidth: true
            implicitHeight: Style.rowHeight
            placeholderText: qsTr("Search transcripts")
            placeholderTextColor: Style.textDim
            font.pixelSize: Style.fontSize
            color: Style.text
            selectionColor: Style.accentDim
            leftPadding: Style.px(10)
            onTextChanged: page.refresh()
            background: Rectangle {
                radius: Style.radius
                color: Style.field
                border.color: searchField.activeFocus ? Style.accent : Style.border
            }
        }
        ActionButton {
            objectName: "historyClear"
            text: page.confirmClear ? qsTr("Click again to clear") : qsTr("Clear all")
            enabled: Bridge.historyAvailable && (page.confirmClear || page.entries.length > 0
                                                 || searchField.text.length > 0)
            onClicked: {
                if (page.confirmClear) {
                    page.confirmClear = false;
                    Bridge.clearHistory();
                } else {
                    page.confirmClear = true;
                }
            }
        }
    }

    SettingSwitch {
        key: "keep_history"
        label: qsTr("Keep history")
        hint: qsTr("Transcripts stay on this computer only.")
    }
    SettingNumber {
        key: "history_days"
        label: qsTr("Days to keep (0 = forever)")
        from: 0
        to: 3650
    }

    Label {
        objectName: "historyEmpty"
        visible: page.entries.length === 0
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Style.textDim
        font.pixelSize: Style.fontSize
        text: !Bridge.historyAvailable
              ? qsTr("The history is not available; the log says why.")
              : (searchField.text.length > 0 ? qsTr("No transcript matches the search.")
                                             : qsTr("No transcripts yet."))
    }

    ListView {
        id: list
        objectName: "historyList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: Style.px(8)
        model: page.entries
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            id: card
            required property int index
            required property var modelData
            objectName: "historyEntry_" + index
            width: ListView.view.width - Style.px(12)
            height: column.implicitHeight + Style.px(20)
            radius: Style.radius
            color: Style.card
            border.color: Style.border

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: Style.px(10)
                spacing: Style.px(6)

                Label {
                    objectName: "meta"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    color: Style.textDim
                    font.pixelSize: Style.smallFontSize
                    text: [card.modelData.time,
                           Number(card.modelData.duration).toFixed(1) + " s",
                           card.modelData.model,
                           card.modelData.language,
                           card.modelData.task]
                          .concat(card.modelData.corrected ? [qsTr("corrected")] : [])
                          .join("  \u00b7  ")
                }
                Text {
                    objectName: "text"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: Style.text
                    font.family: Style.monoFamily
                    font.pixelSize: Style.fontSize
                    text: card.modelData.text
                }
                RowLayout {
                    spacing: Style.px(8)
                    ActionButton {
                        objectName: "copy"
                        text: qsTr("Copy")
                        onClicked: Bridge.copyHistoryEntry(card.modelData.id)
                    }
                    ActionButton {
                        objectName: "paste"
                        text: qsTr("Paste again")
                        onClicked: Bridge.pasteHistoryEntry(card.modelData.id)
                    }
                    ActionButton {
                        objectName: "play"
                        visible: card.modelData.recording.length > 0
                        text: qsTr("Play")
                        onClicked: Bridge.playHistoryRecording(card.modelData.id)
                    }
                    ActionButton {
                        objectName: "delete"
                        text: qsTr("Delete")
                        onClicked: Bridge.deleteHistoryEntry(card.modelData.id)
                    }
                }
            }
        }
    }
}
