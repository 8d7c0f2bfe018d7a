/*
 * Builds the rows of the appearance settings. Each row pairs a label with a control that is given
 * the bridge and one setting key, so the page keeps no values or connections of its own. The order
 * of the calls is the order of the rows.
 */
#include "appearance_page.h"

#include "setting_combo.h"
#include "setting_number.h"
#include "setting_slider.h"
#include "setting_switch.h"
#include "settings_schema.h"
#include "ui_bridge.h"

namespace parlomi {

namespace {

// Rounds, since a cast to int would cut off floating-point error: 0.57 * 100 comes out just under
// 57 and would show as 56%. The value itself stays a fraction.
QString percent(double value) {
    return QStringLiteral("%1%").arg(qRound(value * 100));
}

}  // namespace

AppearancePage::AppearancePage(UIBridge* bridge, QWidget* parent)
    : SettingsPage(bridge, tr("Appearance"), parent) {
    add_row(tr("Overlay opacity"),
            new SettingSlider(bridge, setting::kOpacity, {0.4, 1.0, 0.01, 2}, percent));
    add_row(tr("Visualizer style"), new SettingCombo(bridge, setting::kVisualizerStyle));
    add_row(tr("Always on top"), new SettingSwitch(bridge, setting::kAlwaysOnTop));
    add_row(tr("Overlay position"), new SettingCombo(bridge, setting::kOverlayPosition));
    add_row(tr("Horizontal offset (px)"),
            new SettingNumber(bridge, setting::kOverlayOffsetX, -4000, 4000));
    add_row(tr("Vertical offset (px)"),
            new SettingNumber(bridge, setting::kOverlayOffsetY, -4000, 4000),
            tr("Dragging the pill sets both offsets."));
    add_row(tr("Interface scale"),
            new SettingSlider(bridge, setting::kUiScale, {0.75, 2.0, 0.05, 2}, percent,
                              /*store_on_release=*/true),
            tr("Applied when you let go of the slider."));
    add_stretch();
}

}  // namespace parlomi
