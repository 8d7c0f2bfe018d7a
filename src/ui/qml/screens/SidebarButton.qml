import QtQuick
import QtQuick.Controls.Basic

// One entry of the settings sidebar; `current` marks the page on show.
Button {
    id: button
    property bool current: false
    implicitHeight: Style.px(38)
    font.pixelSize: Style.fontSize
    font.bold: current
    flat: true

    background: Rectangle {
        radius: Style.radius
        color: button.current ? Style.field : (button.hovered ? Style.card : "transparent")
        Rectangle {
            visible: button.current
            width: Style.px(3)
            height: parent.height - Style.px(12)
            anchors.verticalCenter: parent.verticalCenter
            radius: width / 2
            color: Style.accent
        }
    }
    contentItem: Text {
        text: button.text
        font: button.font
        leftPadding: Style.px(10)
        color: button.current ? Style.text : Style.textDim
        verticalAlignment: Text.AlignVCenter
    }
}
