// The settings window: it shows what the store holds (also values outside a control's list),
// has one page per registry entry, fits the screen at every scale with every row in reach,
// applies a new scale only once the slider is let go, and closes on Escape.

#include "screens_test_support.h"

#include "modern_slider.h"
#include "modern_switch.h"
#include "page_registry.h"
#include "setting_slider.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>

namespace parlomi {
namespace {

using test::bring_into_view;
using test::find;

using SettingsWindowTest = test::ScreensTest;

// Values go straight into the store before the window opens, so the first checks show what each
// control reads while the window is built, not what a later change brought it. The writes cover
// switches, combo boxes, a slider, a spin box, a line edit and the hotkey button.
TEST_F(SettingsWindowTest, OpensWithTheStoredValues) {
    world.store->set("save_recordings", true);
    world.store->set("compute_type", "float16");
    world.store->set("model_size", "tiny");
    world.store->set("opacity", 0.57);
    world.store->set("input_device", 7);
    world.store->set("language", "en");
    world.store->set("hotkey", "ctrl+alt+f9");
    world.store->set("overlay_position", "Somewhere Else");  // not in the list: kept and shown
    world.store->set("typing_speed", 420);
    world.store->set("initial_prompt", "Parlomi, Whisper");

    SettingsWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Parlomi Settings"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->current_page(), QStringLiteral("home"));

    EXPECT_TRUE(find<ModernSwitch>(window, "setting_save_recordings")->isChecked());
    // Nothing above writes run_on_startup, so this is the switch's state without a chosen value.
    EXPECT_FALSE(find<ModernSwitch>(window, "setting_run_on_startup")->isChecked());
    EXPECT_EQ(find<QComboBox>(window, "setting_compute_type")->currentText(),
              QStringLiteral("float16"));
    // The picker's texts also carry a download size, so the stored name is compared with the
    // item's data instead of its text.
    auto* model = find<QComboBox>(window, "setting_model_size");
    EXPECT_EQ(model->currentData().toString(), QStringLiteral("tiny"));
    // The picker gives every size's download size.
    for (int i = 0; i < model->count(); ++i) {
        EXPECT_TRUE(model->itemText(i).contains(QStringLiteral(" MB")) ||
                    model->itemText(i).contains(QStringLiteral(" GB")))
            << model->itemText(i).toStdString();
    }
    // The fraction has to be rounded, not cut off: 0.57 * 100 is slightly below 57 in a double,
    // and truncation would show 56%.
    EXPECT_EQ(find<QLabel>(window, "value_opacity")->text(), QStringLiteral("57%"));
    EXPECT_EQ(find<QComboBox>(window, "setting_input_device")->currentText(),
              QStringLiteral("USB Headset"));
    EXPECT_EQ(find<QComboBox>(window, "setting_language")->currentText(),
              QStringLiteral("English"));
    // The expected text comes from the bridge's own formatter, so this checks that the button uses
    // it and does not pin down the spelling.
    EXPECT_EQ(find<QPushButton>(window, "setting_hotkey")->text(),
              bridge->formatHotkey(QStringLiteral("ctrl+alt+f9")));
    EXPECT_EQ(find<QComboBox>(window, "setting_overlay_position")->currentText(),
              QStringLiteral("Somewhere Else"));
    EXPECT_EQ(find<QSpinBox>(window, "setting_typing_speed")->value(), 420);
    EXPECT_EQ(find<QLineEdit>(window, "setting_initial_prompt")->text(),
              QStringLiteral("Parlomi, Whisper"));

    // A device that is gone is named as such; a write by someone else shows at once.
    world.store->set("input_device", 42);
    bridge->setSetting(QStringLiteral("input_device"), 42);
    // No event processing stands between the bridge call and this check, so the picker must have
    // been updated by the time setSetting returns.
    EXPECT_EQ(find<QComboBox>(window, "setting_input_device")->currentText(),
              QStringLiteral("Device 42 (not found)"));
    // An invalid QVariant stands for no chosen device, which has its own entry in the picker.
    bridge->setSetting(QStringLiteral("input_device"), QVariant());
    EXPECT_EQ(find<QComboBox>(window, "setting_input_device")->currentText(),
              QStringLiteral("System Default"));
}

TEST_F(SettingsWindowTest, HasOnePageAndSectionButtonPerRegistryEntry) {
    SettingsWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    // Equal counts rule out a page without a registry entry; the loop below rules out an entry
    // without a page or a button.
    EXPECT_EQ(find<QStackedWidget>(window, "pages")->count(),
              static_cast<int>(settings_pages().size()));
    for (const SettingsPageEntry& entry : settings_pages()) {
        const QString name = QString::fromLatin1(entry.name);
        auto* button = find<QPushButton>(window, QStringLiteral("section_") + name);
        ASSERT_NE(button, nullptr);
        // The click lands 4 pixels from the left edge, so the button must react along its width
        // and not just around its text.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button->height() / 2));
        EXPECT_EQ(window->current_page(), name);
        ASSERT_NE(window->page(name), nullptr);
        EXPECT_TRUE(window->page(name)->isVisible());
        EXPECT_TRUE(button->isChecked());
    }
    // An unknown name must be reported by the return value, which the loops over the registry in
    // other tests do not look at.
    EXPECT_FALSE(window->show_page(QStringLiteral("nowhere")));
    host->show_settings(QStringLiteral("audio"));
    EXPECT_EQ(window, host->settings_window()) << "one window, shown again";
    EXPECT_EQ(window->current_page(), QStringLiteral("audio"));

    // Qt delivers window shortcuts only to the active window, so it is made active first; Escape
    // then works whether it is taken as a shortcut or as a plain key event.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// At every scale the window lies within the screen's available area, and every control of
// every page can be scrolled into sight, whole.
TEST_F(SettingsWindowTest, FitsTheScreenAtEveryScaleWithEveryRowInReach) {
    for (double scale : {0.75, 1.0, 1.5, 2.0}) {
        bridge->setSetting(QStringLiteral("ui_scale"), scale);
        SettingsWindow* window = open_settings();
        ASSERT_NE(window, nullptr);
        // Geometry is read only after the window has settled at the new scale; sizes taken earlier
        // could belong to the previous round.
        settle();
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << "scale " << scale << ": " << window->width() << "x" << window->height();
        for (const SettingsPageEntry& entry : settings_pages()) {
            const QString name = QString::fromLatin1(entry.name);
            window->show_page(name);
            // Qt lays out a newly shown page through posted events, so they have to run before its
            // controls are measured.
            QCoreApplication::processEvents();
            for (QWidget* control : window->page(name)->findChildren<QWidget*>()) {
                // Only controls named as settings count. isHidden() is true for a control hidden
                // itself, not for one that is merely inside a hidden parent, so the latter would
                // still be checked and fail.
                if (!control->objectName().startsWith(QLatin1String("setting_")) ||
                    control->isHidden()) {
                    continue;
                }
                bring_into_view(control);
                // The visible region is clipped by the surrounding scroll area: a control 40
                // pixels high with 10 cut off gives 30 here and fails. The bounding rectangle
                // compares the outer size, so a gap in the middle would not count.
                const QRect seen = control->visibleRegion().boundingRect();
                EXPECT_EQ(seen.size(), control->size())
                    << "scale " << scale << ": " << control->objectName().toStdString() << " on "
                    << name.toStdString() << " is not wholly in sight";
            }
        }
    }
}

TEST_F(SettingsWindowTest, ScaleIsAppliedWhenTheSliderIsLetGo) {
    SettingsWindow* window = open_settings(QStringLiteral("appearance"));
    ASSERT_NE(window, nullptr);
    QSignalSpy scaled(bridge.get(), &UIBridge::uiScaleChanged);
    auto* row = find<SettingSlider>(window, "row_ui_scale");
    ASSERT_NE(row, nullptr);
    ModernSlider* slider = row->slider();
    bring_into_view(slider);
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, y));
    int x = slider->width() / 2;
    // The drag goes from the middle to three quarters of the width in steps of 7, handling events
    // after each, so that a scale applied late would still be noticed. With a width of 200 the
    // moves are at 100, 107 and so on up to 149, and x ends at 156.
    for (; x < slider->width() * 3 / 4; x += 7) {
        QTest::mouseMove(slider, QPoint(x, y));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(scaled.count(), 0) << "the scale changed during the drag";
    EXPECT_DOUBLE_EQ(world.store->get("ui_scale").get<double>(), 1.0);
    // The row already shows the dragged value while the store still holds 1.0, so the two must be
    // kept apart until the release.
    EXPECT_GT(row->value(), 1.5);
    const double chosen = row->value();
    // x has gone one step past the last move, so x - 7 releases exactly where the pointer was and
    // the chosen value cannot shift.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x - 7, y));
    EXPECT_EQ(scaled.count(), 1);
    EXPECT_DOUBLE_EQ(bridge->uiScale(), chosen);
    settle();
    // The window was built anew at the new scale, on the same page, and still fits.
    EXPECT_EQ(window->current_page(), QStringLiteral("appearance"));
    // The rebuild replaces the controls, so the row is looked up by name again; the earlier row
    // and slider pointers must not be used from here on.
    auto* again = find<SettingSlider>(window, "row_ui_scale");
    ASSERT_NE(again, nullptr);
    EXPECT_DOUBLE_EQ(again->value(), chosen);
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
    EXPECT_GT(find<QWidget>(window, "section_home")->height(), 30);
}

// Tab walks from the page's sidebar button through the page's controls from top to bottom,
// each visible, and ends on the close button.
TEST_F(SettingsWindowTest, TabWalksEachPageFromTopToBottom) {
    SettingsWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    QApplication::setActiveWindow(window);
    for (const SettingsPageEntry& entry : settings_pages()) {
        const QString name = QString::fromLatin1(entry.name);
        auto* section = find<QPushButton>(window, QStringLiteral("section_") + name);
        QTest::mouseClick(section, Qt::LeftButton);
        QWidget* page = window->page(name);
        ASSERT_NE(page, nullptr);
        // The walk needs a known start, so focus is set here whether or not the click gave it.
        section->setFocus(Qt::TabFocusReason);
        int last_y = -1;
        int visited = 0;
        // The limit ends the walk if the focus chain never reaches the close button; the check
        // after the loop then fails instead of the test hanging.
        for (int presses = 0; presses < 80; ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            if (focus->objectName() == QLatin1String("closeButton")) {
                break;
            }
            if (!page->isAncestorOf(focus)) {
                continue;  // the sidebar's buttons below this page's one
            }
            EXPECT_TRUE(focus->isVisible()) << name.toStdString();
            const int y = focus->mapTo(page, QPoint(0, 0)).y();
            // Equal heights are allowed because controls can stand side by side: 40, 40, 90
            // passes, while 40, 90, 40 fails at the last step.
            EXPECT_GE(y, last_y) << name.toStdString() << ": Tab goes up to "
                                 << focus->objectName().toStdString();
            last_y = y;
            ++visited;
        }
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("closeButton"))
            << name.toStdString();
        // Without this, a Tab that ran down the sidebar straight to the close button would pass,
        // since the checks in the loop would never run.
        EXPECT_GT(visited, 0) << name.toStdString() << ": Tab never enters the page";
    }
}

TEST_F(SettingsWindowTest, HotkeysEnabledSwitchFollowsTheBridge) {
    SettingsWindow* window = open_settings(QStringLiteral("general"));
    ASSERT_NE(window, nullptr);
    auto* toggle = find<ModernSwitch>(window, "hotkeysEnabled");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    // The click is 3 pixels from the right edge and near the top, so the switch must take clicks
    // away from its centre too.
    QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(toggle->width() - 3, 5));
    EXPECT_FALSE(bridge->hotkeysEnabled());
    // This is the other direction: a change made on the bridge has to move a switch that the user
    // has already clicked.
    bridge->setHotkeysEnabled(true);
    EXPECT_TRUE(toggle->isChecked());
}

}  // namespace
}  // namespace parlomi
