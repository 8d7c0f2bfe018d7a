import QtQuick
import QtQuick.Controls.Basic

// One entry of the settings sidebar with its icon; `current` marks the page on show.
Button {
    id: button
    property bool current: false
    // An icon of screens/icons, by name ("settings"); none when empty.
    property string iconName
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
    contentItem: Row {
        leftPadding: Style.px(10)
        spacing: Style.px(10)
        Image {
            visible: button.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: Style.px(18)
            height: Style.px(18)
            sourceSize.width: 64
            sourceSize.height: 64
            smooth: true
            mipmap: true
            opacity: button.current ? 1.0 : 0.65
            source: button.iconName.length > 0 ? "icons/" + button.iconName + ".png" : ""
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: button.current ? Style.text : Style.textDim
        }
    }
}
