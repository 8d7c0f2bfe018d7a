import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Parlomi 1.0

// The first-run download of a speech model. start() asks the shell for the model (unless it is
// already on disk); the bar and the line under it follow the bridge's download progress (0 to 1)
// and loader status. When the bridge reports the model present, the screen emits finished().
// A status that reports a failure, or a download that ended without the model, shows the error
// and a Retry button.
Window {
    id: loader
    objectName: "loaderWindow"
    title: "Parlomi \u2014 Downloading model"
    width: Style.px(460)
    height: Style.px(230)
    minimumWidth: Style.px(360)
    minimumHeight: Style.px(200)
    color: Style.window

    property string modelSize: "small"
    property bool failed: false
    property string failure
    property bool complete: false

    signal finished()

    function start() {
        failed = false;
        failure = "";
        if (!checkPresent())
            Bridge.downloadModel(modelSize);
    }

    // Finishes once the model is on disk; returns whether it is.
    function checkPresent() {
        if (complete)
            return true;
        if (modelSize.length === 0 || !Bridge.isModelDownloaded(modelSize))
            return false;
        complete = true;
        finished();
        return true;
    }

    function looksLikeFailure(status) {
        return /error|fail|could not|cannot|unable/i.test(status);
    }

    Connections {
        target: Bridge
        function onModelStatesChanged() {
            if (!loader.checkPresent() && !Bridge.isDownloading && !loader.failed) {
                loader.failed = true;
                loader.failure = qsTr("The download ended without the model.");
            }
        }
        function onLoaderStatusChanged(status) {
            if (!loader.complete && loader.looksLikeFailure(status)) {
                loader.failed = true;
                loader.failure = status;
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: Style.px(10)
        radius: Style.px(14)
        color: Style.card
        border.color: loader.failed ? Style.bad : Style.border

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Style.px(24)
            spacing: Style.px(10)

            Label {
                text: "PARLOMI"
                color: Style.accent
                font.pixelSize: Style.px(15)
                font.bold: true
                font.letterSpacing: Style.px(4)
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                objectName: "loaderModel"
                text: qsTr("Speech model: %1").arg(loader.modelSize)
                color: Style.text
                font.pixelSize: Style.fontSize
                Layout.alignment: Qt.AlignHCenter
            }
            ProgressBar {
                id: progress
                objectName: "loaderProgress"
                Layout.fillWidth: true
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
                        color: loader.failed ? Style.bad : Style.accent
                    }
                }
            }
            Label {
                objectName: "loaderStatus"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                // The status names the percentage itself ("Downloading … 42%").
                text: loader.failed ? loader.failure : Bridge.loaderStatus
                color: loader.failed ? Style.bad : Style.textDim
                font.pixelSize: Style.smallFontSize
            }
            ActionButton {
                objectName: "retryButton"
                visible: loader.failed
                text: qsTr("Retry")
                Layout.alignment: Qt.AlignHCenter
                onClicked: loader.start()
            }
            Item { Layout.fillHeight: true }
        }
    }
}
