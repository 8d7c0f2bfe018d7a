import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// A setting with a fixed list of values. `values` are what the store holds, `labels` (optional,
// same length) what the list shows; by default both come from the program's list for the key. The combo box is named "setting_<key>"; a user choice stores
// the chosen value at once. A stored value outside the list is kept and shown as it is.
SettingRow {
    id: row
    required property string key
    readonly property var choices: Bridge.settingChoices(key)
    property var values: choices.map(function(c) { return c.value; })
    property var labels: choices.map(function(c) { return c.text; })
    // How a stored value outside `values` is shown.
    property var describeUnknown: function(value) { return String(value); }
    readonly property alias control: combo
    objectName: "row_" + key

    property var entries: []

    function load() {
        const stored = Bridge.getSetting(key);
        const list = [];
        for (let i = 0; i < values.length; ++i)
            list.push({ value: values[i], text: labels.length > i ? labels[i] : String(values[i]) });
        let index = values.indexOf(stored);
        if (index < 0 && stored !== null && stored !== undefined) {
            list.push({ value: stored, text: describeUnknown(stored) });
            index = list.length - 1;
        }
        entries = list;
        combo.currentIndex = index;
    }

    ChoiceBox {
        id: combo
        objectName: "setting_" + row.key
        model: row.entries
        textRole: "text"
        valueRole: "value"
        onActivated: function(index) { Bridge.setSetting(row.key, row.entries[index].value) }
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
