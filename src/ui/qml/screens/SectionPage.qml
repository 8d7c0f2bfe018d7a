import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One scrolling page of the settings screen: a title, then its rows one under the other.
ScrollView {
    id: page
    property string title
    default property alias rows: column.data
    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        id: column
        width: page.availableWidth - Style.px(16)
        spacing: Style.px(10)

        Label {
            text: page.title
            color: Style.text
            font.pixelSize: Style.titleFontSize
            font.bold: true
            Layout.bottomMargin: Style.px(6)
        }
    }
}
