import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// A free-text setting. The field is named "setting_<key>"; the text is stored when editing ends
// and after a short pause in typing, so a closed window loses nothing.
SettingRow {
    id: row
    required property string key
    readonly property alias control: field
    objectName: "row_" + key

    function load() {
        const stored = Bridge.getSetting(key);
        field.text = stored === null || stored === undefined ? "" : String(stored);
        field.cursorPosition = 0;  // show the start of a long text
    }

    function commit() {
        pause.stop();
        Bridge.setSetting(key, field.text);
    }

    TextField {
        id: field
        objectName: "setting_" + row.key
        width: Style.controlWidth
        height: Style.rowHeight
        font.pixelSize: Style.fontSize
        color: Style.text
        selectionColor: Style.accentDim
        leftPadding: Style.px(10)
        background: Rectangle {
            radius: Style.radius
            color: Style.field
            border.color: field.activeFocus ? Style.accent : Style.border
        }
        onTextEdited: pause.restart()
        onEditingFinished: row.commit()
    }
    Timer {
        id: pause
        interval: 600
        onTriggered: row.commit()
    }

    Component.onCompleted: load()
    Connections {
        target: SettingsSync
        function onReloadRequested() { row.load() }
    }
    Connections {
        target: Bridge
        function onSettingChanged(changedKey) {
            if (changedKey === row.key && !field.activeFocus) row.load();
        }
    }
}
