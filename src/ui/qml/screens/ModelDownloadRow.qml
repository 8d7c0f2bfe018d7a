import QtQuick
import QtQuick.Controls.Basic
import Parlomi 1.0

// Whether a model is on disk, with a Download button while it is not and the download's
// progress while it runs. `isPresent(target)` asks the bridge; `startDownload(target)` asks the
// shell to fetch. Presence is asked again when `target` changes and on every modelStatesChanged.
SettingRow {
    id: row
    property string target
    property var isPresent: function(target) { return false; }
    property var startDownload: function(target) {}
    property string name: "model"
    property bool present: false
    // This row asked for the download that the bridge reports.
    property bool requested: false
    readonly property bool downloading: requested && Bridge.isDownloading
    objectName: "row_download_" + name

    function refresh() {
        present = Boolean(isPresent(target));
        if (present || !Bridge.isDownloading)
            requested = false;
    }

    onTargetChanged: refresh()

    Row {
        spacing: Style.gap
        height: Style.rowHeight

        Label {
            id: stateLabel
            objectName: "state_" + row.name
            anchors.verticalCenter: parent.verticalCenter
            width: Style.px(130)
            text: row.present ? qsTr("\u2714 Downloaded")
                              : (row.downloading ? qsTr("Downloading\u2026") : qsTr("Not downloaded"))
            color: row.present ? Style.good : Style.textDim
            font.pixelSize: Style.fontSize
        }
        ActionButton {
            objectName: "download_" + row.name
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.present && !row.downloading
            enabled: !Bridge.isDownloading
            text: qsTr("Download")
            onClicked: {
                row.requested = true;
                row.startDownload(row.target);
            }
        }
        ProgressBar {
            id: progress
            objectName: "progress_" + row.name
            anchors.verticalCenter: parent.verticalCenter
            visible: row.downloading
            width: Style.controlWidth - stateLabel.width - Style.gap
            from: 0
            to: 1
            value: Math.max(0, Math.min(1, Bridge.downloadProgress))
            background: Rectangle {
                implicitHeight: Style.px(6)
                radius: height / 2
                color: Style.field
            }
            contentItem: Item {
                implicitHeight: Style.px(6)
                Rectangle {
                    width: progress.visualPosition * parent.width
                    height: parent.height
                    radius: height / 2
                    color: Style.accent
                }
            }
        }
    }

    hint: downloading ? Bridge.loaderStatus : ""

    Component.onCompleted: refresh()
    Connections {
        target: Bridge
        function onModelStatesChanged() { row.refresh() }
        function onIsDownloadingChanged() { row.refresh() }
    }
}
