import QtQuick

// A horizontal level meter: `level` from 0 to 1 fills the bar; an optional `mark` (0 to 1, below
// 0 for none) draws a line across it, and the fill turns green beyond the mark.
Rectangle {
    id: bar
    property real level: 0
    property real mark: -1
    implicitHeight: Style.px(8)
    radius: height / 2
    color: Style.field

    Rectangle {
        objectName: "fill"
        width: Math.max(0, Math.min(1, bar.level)) * parent.width
        height: parent.height
        radius: height / 2
        color: bar.mark >= 0 && bar.level > bar.mark ? Style.good : Style.accent
    }
    Rectangle {
        visible: bar.mark >= 0
        x: Math.max(0, Math.min(1, bar.mark)) * (parent.width - width)
        width: Style.px(2)
        height: parent.height + Style.px(6)
        anchors.verticalCenter: parent.verticalCenter
        color: Style.text
    }
}
