import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// A whole-number setting. The spin box is named "setting_<key>"; a user change stores the new
// number at once. A stored value that is not a number leaves the box at its lowest value.
SettingRow {
    id: row
    required property string key
    property int from: 0
    property int to: 100
    property int step: 1
    readonly property alias control: box
    objectName: "row_" + key

    function load() {
        const stored = Number(Bridge.getSetting(key));
        box.value = isFinite(stored) ? Math.trunc(stored) : from;
    }

    NumberBox {
        id: box
        objectName: "setting_" + row.key
        from: row.from
        to: row.to
        stepSize: row.step
        onValueModified: Bridge.setSetting(row.key, value)
    }

    Component.onCompleted: load()
    Connections {
        target: SettingsSync
        function onReloadRequested() { row.load() }
    }
    Connections {
        target: Bridge
        function onSettingChanged(changedKey) {
            if (changedKey === row.key) row.load();
        }
    }
}
