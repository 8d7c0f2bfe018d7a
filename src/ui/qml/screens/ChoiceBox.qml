import QtQuick
import QtQuick.Controls.Basic

// The dark combo box of the screens.
ComboBox {
    id: box
    implicitWidth: Style.controlWidth
    implicitHeight: Style.rowHeight
    font.pixelSize: Style.fontSize

    background: Rectangle {
        radius: Style.radius
        color: box.hovered ? Style.fieldHover : Style.field
        border.color: box.activeFocus ? Style.accent : Style.border
    }
    contentItem: Text {
        leftPadding: Style.px(10)
        rightPadding: box.indicator.width + Style.px(6)
        text: box.displayText
        font: box.font
        color: Style.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Text {
        x: box.width - width - Style.px(10)
        y: (box.height - height) / 2
        text: "\u25BE"
        color: Style.textDim
        font.pixelSize: Style.fontSize
    }
    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var modelData
        width: box.width
        height: Style.rowHeight
        highlighted: box.highlightedIndex === index
        contentItem: Text {
            text: box.textRole ? entry.modelData[box.textRole] : entry.modelData
            color: entry.highlighted ? Style.accent : Style.text
            font: box.font
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: entry.highlighted ? Style.fieldHover : Style.field
        }
    }
    popup: Popup {
        y: box.height + Style.px(2)
        width: box.width
        implicitHeight: Math.min(contentItem.implicitHeight, Style.px(320))
        padding: Style.px(2)
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: Style.radius
            color: Style.field
            border.color: Style.border
        }
    }
}
