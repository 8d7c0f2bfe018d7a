import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// A real-valued setting on a slider with its value beside it. The slider is named
// "setting_<key>"; moving it stores the value, rounded to `decimals`, at once.
SettingRow {
    id: row
    required property string key
    property real from: 0
    property real to: 1
    property real step: 0.01
    property int decimals: 2
    // How the value is shown beside the slider.
    property var format: function(v) { return v.toFixed(row.decimals); }
    readonly property alias control: slider
    objectName: "row_" + key

    function load() {
        const stored = Number(Bridge.getSetting(key));
        slider.value = isFinite(stored) ? stored : from;
    }

    function rounded(v) {
        return Number(v.toFixed(decimals));
    }

    Slider {
        id: slider
        objectName: "setting_" + row.key
        width: Style.controlWidth - valueLabel.width - Style.gap
        height: Style.rowHeight
        from: row.from
        to: row.to
        stepSize: row.step
        snapMode: Slider.SnapAlways
        onMoved: Bridge.setSetting(row.key, row.rounded(value))

        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: Style.px(4)
            radius: height / 2
            color: Style.field
            Rectangle {
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: height / 2
                color: Style.accent
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            implicitWidth: Style.px(16)
            implicitHeight: Style.px(16)
            radius: width / 2
            color: slider.pressed ? Style.text : Style.accent
        }
    }
    Label {
        id: valueLabel
        objectName: "value_" + row.key
        x: slider.width + Style.gap
        width: Style.px(64)
        height: Style.rowHeight
        verticalAlignment: Text.AlignVCenter
        text: row.format(slider.value)
        color: Style.textDim
        font.pixelSize: Style.fontSize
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
