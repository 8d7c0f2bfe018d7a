import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// An on/off setting. The switch is named "setting_<key>"; a user toggle stores true or false at once.
SettingRow {
    id: row
    required property string key
    readonly property alias control: toggle
    objectName: "row_" + key

    function load() {
        toggle.checked = Boolean(Bridge.getSetting(key));
    }

    ToggleSwitch {
        id: toggle
        objectName: "setting_" + row.key
        onToggled: Bridge.setSetting(row.key, checked)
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
