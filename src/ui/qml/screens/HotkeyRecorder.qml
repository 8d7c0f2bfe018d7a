import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// Records a key combination for a hotkey setting. A click arms the recorder; the next key
// pressed together with any held modifiers is stored in the hotkey listener's text form
// (lower-case names joined by "+", modifiers first: "f8", "ctrl+shift+space"). Two or more
// modifiers pressed and released without another key make a modifiers-only combination
// ("ctrl+shift"). Escape or a second click cancels. The button is named "setting_<key>".
SettingRow {
    id: row
    required property string key
    property string sequence
    property bool recording: false
    property string problem
    // The modifiers held together since the recorder was armed (Qt modifier bits).
    property int heldModifiers: 0
    readonly property alias control: button
    objectName: "row_" + key

    function load() {
        const stored = Bridge.getSetting(key);
        sequence = stored === null || stored === undefined ? "" : String(stored);
    }

    function startRecording() {
        problem = "";
        heldModifiers = 0;
        recording = true;
        button.forceActiveFocus();
    }

    function stopRecording() {
        recording = false;
    }

    // The display form: "ctrl+alt+f9" -> "Ctrl + Alt + F9", empty -> "None".
    function label(text) {
        return Bridge.formatHotkey(text);
    }

    // The listener's name of a Qt key, or "" for a key it cannot watch.
    function keyName(key) {
        if (key >= Qt.Key_F1 && key <= Qt.Key_F24)
            return "f" + (key - Qt.Key_F1 + 1);
        if (key >= Qt.Key_A && key <= Qt.Key_Z)
            return String.fromCharCode("a".charCodeAt(0) + key - Qt.Key_A);
        if (key >= Qt.Key_0 && key <= Qt.Key_9)
            return String(key - Qt.Key_0);
        switch (key) {
        case Qt.Key_Space: return "space";
        case Qt.Key_Return:
        case Qt.Key_Enter: return "enter";
        case Qt.Key_Tab:
        case Qt.Key_Backtab: return "tab";
        case Qt.Key_Backspace: return "backspace";
        case Qt.Key_Delete: return "delete";
        case Qt.Key_Insert: return "insert";
        case Qt.Key_Home: return "home";
        case Qt.Key_End: return "end";
        case Qt.Key_PageUp: return "page up";
        case Qt.Key_PageDown: return "page down";
        case Qt.Key_Up: return "up";
        case Qt.Key_Down: return "down";
        case Qt.Key_Left: return "left";
        case Qt.Key_Right: return "right";
        case Qt.Key_CapsLock: return "caps lock";
        case Qt.Key_Pause: return "pause";
        case Qt.Key_Print: return "print screen";
        case Qt.Key_ScrollLock: return "scroll lock";
        case Qt.Key_NumLock: return "num lock";
        case Qt.Key_Menu: return "menu";
        }
        return "";
    }

    // The modifier bit of a modifier key, 0 for any other key.
    function modifierOf(key) {
        switch (key) {
        case Qt.Key_Control: return Qt.ControlModifier;
        case Qt.Key_Alt:
        case Qt.Key_AltGr: return Qt.AltModifier;
        case Qt.Key_Shift: return Qt.ShiftModifier;
        case Qt.Key_Meta:
        case Qt.Key_Super_L:
        case Qt.Key_Super_R: return Qt.MetaModifier;
        }
        return 0;
    }

    function modifierNames(modifiers) {
        let parts = [];
        if (modifiers & Qt.ControlModifier) parts.push("ctrl");
        if (modifiers & Qt.AltModifier) parts.push("alt");
        if (modifiers & Qt.ShiftModifier) parts.push("shift");
        if (modifiers & Qt.MetaModifier) parts.push("win");
        return parts;
    }

    function store(text) {
        sequence = text;
        problem = "";
        stopRecording();
        Bridge.setSetting(row.key, sequence);
    }

    // Takes one key release while armed: releasing a modifier after two or more were held
    // together, with no other key, records those modifiers alone.
    function release(qtKey) {
        if (modifierOf(qtKey) === 0)
            return false;
        const parts = modifierNames(heldModifiers);
        if (parts.length >= 2)
            store(parts.join("+"));
        heldModifiers = 0;
        return true;
    }

    // Takes one key press while armed; returns whether it was used.
    function record(qtKey, modifiers) {
        if (qtKey === Qt.Key_Escape) {
            stopRecording();
            return true;
        }
        const modifier = modifierOf(qtKey);
        if (modifier !== 0) {
            heldModifiers |= modifier | modifiers;
            return true;  // wait for the key that completes the combination
        }
        const name = keyName(qtKey);
        if (name.length === 0) {
            problem = qsTr("That key cannot be used as a hotkey.");
            return true;
        }
        heldModifiers = 0;
        store(modifierNames(modifiers).concat([name]).join("+"));
        return true;
    }

    hint: problem.length > 0 ? problem
                             : (recording ? qsTr("Press the new key combination, Escape to cancel.") : "")

    Button {
        id: button
        objectName: "setting_" + row.key
        property bool armed: row.recording
        width: Style.controlWidth
        height: Style.rowHeight
        font.pixelSize: Style.fontSize
        text: row.recording ? qsTr("Press keys\u2026") : row.label(row.sequence)
        onClicked: row.recording ? row.stopRecording() : row.startRecording()
        onActiveFocusChanged: if (!activeFocus) row.stopRecording()

        Keys.onPressed: function(event) {
            if (row.recording) {
                event.accepted = row.record(event.key, event.modifiers);
            }
        }
        Keys.onReleased: function(event) {
            if (row.recording && !event.isAutoRepeat) {
                event.accepted = row.release(event.key);
            }
        }

        background: Rectangle {
            radius: Style.radius
            color: button.hovered ? Style.fieldHover : Style.field
            border.color: row.recording ? Style.accent : Style.border
            border.width: row.recording ? 2 : 1
        }
        contentItem: Text {
            text: button.text
            font: button.font
            color: row.recording ? Style.accent : Style.text
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            leftPadding: Style.px(4)
        }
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
