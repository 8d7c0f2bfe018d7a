pragma Singleton
import QtQuick
import Parlomi 1.0

// Colours and metrics shared by the screens. Every size goes through px(), so the whole screen
// follows the UI scale as soon as it changes.
QtObject {
    readonly property real scale: Bridge.uiScale > 0 ? Bridge.uiScale : 1.0

    readonly property color window: "#15171c"
    readonly property color sidebar: "#1b1e24"
    readonly property color card: "#20242b"
    readonly property color field: "#2a2f38"
    readonly property color fieldHover: "#323844"
    readonly property color border: "#363c48"
    readonly property color text: "#e8eaed"
    readonly property color textDim: "#9aa3b0"
    readonly property color accent: "#00c8e6"
    readonly property color accentDim: "#0b6e7f"
    readonly property color good: "#3ddc84"
    readonly property color bad: "#ff5c5c"
    readonly property color thinking: "#9b6bff"

    // The log and the transcripts: JetBrains Mono where it is installed.
    readonly property string monoFamily: Qt.fontFamilies().indexOf("JetBrains Mono") >= 0
                                         ? "JetBrains Mono" : "monospace"

    readonly property int fontSize: px(13)
    readonly property int smallFontSize: px(11)
    readonly property int titleFontSize: px(17)
    readonly property int rowHeight: px(34)
    readonly property int labelWidth: px(210)
    readonly property int controlWidth: px(300)
    readonly property int radius: px(6)
    readonly property int gap: px(12)

    function px(value) {
        return Math.round(value * scale);
    }
}
