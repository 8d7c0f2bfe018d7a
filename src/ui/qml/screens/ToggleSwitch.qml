import QtQuick
import QtQuick.Controls.Basic

// The on/off switch of the screens.
Switch {
    id: toggle
    height: Style.rowHeight

    indicator: Rectangle {
        implicitWidth: Style.px(42)
        implicitHeight: Style.px(22)
        x: toggle.leftPadding
        y: (toggle.height - height) / 2
        radius: height / 2
        color: toggle.checked ? Style.accentDim : Style.field
        border.color: toggle.checked ? Style.accent : Style.border

        Rectangle {
            width: parent.height - Style.px(6)
            height: width
            radius: width / 2
            y: Style.px(3)
            x: toggle.checked ? parent.width - width - Style.px(3) : Style.px(3)
            color: toggle.checked ? Style.accent : Style.textDim
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
