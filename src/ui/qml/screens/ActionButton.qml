import QtQuick
import QtQuick.Controls.Basic

// A flat accent button.
Button {
    id: button
    implicitHeight: Style.px(30)
    leftPadding: Style.px(16)
    rightPadding: Style.px(16)
    font.pixelSize: Style.fontSize
    font.bold: true

    background: Rectangle {
        radius: Style.radius
        color: !button.enabled ? Style.field
             : button.down ? Style.accent
             : button.hovered ? Style.accentDim : Style.field
        border.color: button.enabled ? Style.accent : Style.border
    }
    contentItem: Text {
        text: button.text
        font: button.font
        color: button.enabled ? (button.down ? Style.window : Style.text) : Style.textDim
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
