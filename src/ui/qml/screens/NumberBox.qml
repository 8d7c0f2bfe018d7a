import QtQuick
import QtQuick.Controls.Basic

// The dark spin box of the screens.
SpinBox {
    id: box
    implicitWidth: Style.px(140)
    implicitHeight: Style.rowHeight
    font.pixelSize: Style.fontSize
    editable: true

    background: Rectangle {
        radius: Style.radius
        color: Style.field
        border.color: box.activeFocus ? Style.accent : Style.border
    }
    contentItem: TextInput {
        text: box.displayText
        font: box.font
        color: Style.text
        selectionColor: Style.accentDim
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !box.editable
        validator: box.validator
        inputMethodHints: Qt.ImhFormattedNumbersOnly
    }
    up.indicator: Rectangle {
        x: box.mirrored ? 0 : box.width - width
        height: box.height
        implicitWidth: Style.px(28)
        radius: Style.radius
        color: box.up.pressed ? Style.fieldHover : "transparent"
        Text {
            anchors.centerIn: parent
            text: "+"
            color: Style.text
            font.pixelSize: Style.fontSize
        }
    }
    down.indicator: Rectangle {
        x: box.mirrored ? box.width - width : 0
        height: box.height
        implicitWidth: Style.px(28)
        radius: Style.radius
        color: box.down.pressed ? Style.fieldHover : "transparent"
        Text {
            anchors.centerIn: parent
            text: "\u2212"
            color: Style.text
            font.pixelSize: Style.fontSize
        }
    }
}
