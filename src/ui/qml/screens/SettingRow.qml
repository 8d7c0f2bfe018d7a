import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One line of a settings page: the label on the left, the control on the right, an optional
// hint below.
Item {
    id: row
    property string label
    property string hint
    default property alias content: slot.data

    implicitWidth: Style.labelWidth + Style.controlWidth + Style.gap
    implicitHeight: Math.max(Style.rowHeight, slot.childrenRect.height)
                    + (hintText.visible ? hintText.implicitHeight + Style.px(2) : 0)
    Layout.fillWidth: true

    Label {
        id: caption
        text: row.label
        color: Style.text
        font.pixelSize: Style.fontSize
        width: Style.labelWidth
        elide: Text.ElideRight
        anchors.left: parent.left
        y: (Style.rowHeight - implicitHeight) / 2
    }

    Item {
        id: slot
        x: Style.labelWidth + Style.gap
        width: row.width - x
        height: Math.max(Style.rowHeight, childrenRect.height)
    }

    Label {
        id: hintText
        visible: row.hint.length > 0
        text: row.hint
        color: Style.textDim
        font.pixelSize: Style.smallFontSize
        wrapMode: Text.WordWrap
        x: slot.x
        width: slot.width
        y: slot.height + Style.px(2)
    }
}
