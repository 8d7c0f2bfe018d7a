// Walks every control of every settings page and operates it where a person would: presses at
// its left end, its middle and its right end (2 px in) and on a switch's knob, a drag of each
// slider, and the keyboard (Tab until the control has the focus, which must show, then Space,
// Enter or the arrows). After each step the setting in the store must have changed as asked.

#include "screens_test_support.h"

#include "hotkey_recorder.h"
#include "json_variant.h"
#include "modern_slider.h"
#include "modern_switch.h"
#include "setting_slider.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cmath>

namespace parlomi {
namespace {

using test::bring_into_view;
using test::find;
using test::press_points;
using test::visible_area;

// Selects the branch of the test that operates the control. Every kind except Switch also asserts
// that the widget casts to the class its branch drives.
enum class Kind { Switch, Slider, Choice, Number, Text, Hotkey };

// One row of the walk. The key does three jobs: it reads the setting from the store, it completes
// the widget name "setting_<key>" that SetUp looks up, and it becomes the test's name.
struct Control {
    const char* page;
    const char* key;
    Kind kind;
};

// GoogleTest prints a parameter through this operator when it reports a test; without it the
// struct would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const Control& c) {
    return out << c.page << "/" << c.key;
}

// The walk covers just what is listed here, so a new control needs its own row. Keys must be
// unique across all pages, because the test name is made from the key without the page.
const Control kControls[] = {
    {"general", "hotkey", Kind::Hotkey},
    {"general", "hotkey_translate", Kind::Hotkey},
    {"general", "recording_mode", Kind::Choice},
    {"general", "input_method", Kind::Choice},
    {"general", "restore_clipboard", Kind::Switch},
    {"general", "typing_speed", Kind::Number},
    {"general", "sound_cues", Kind::Switch},
    {"general", "run_on_startup", Kind::Switch},
    {"general", "save_recordings", Kind::Switch},
    {"speech", "model_size", Kind::Choice},
    {"speech", "compute_device", Kind::Choice},
    {"speech", "compute_type", Kind::Choice},
    {"speech", "language", Kind::Choice},
    {"speech", "task", Kind::Choice},
    {"speech", "beam_size", Kind::Number},
    {"speech", "best_of", Kind::Number},
    {"speech", "vad_filter", Kind::Switch},
    {"speech", "condition_on_previous_text", Kind::Switch},
    {"speech", "initial_prompt", Kind::Text},
    {"speech", "no_repeat_ngram_size", Kind::Number},
    {"speech", "unload_models_after_use", Kind::Switch},
    {"audio", "input_device", Kind::Choice},
    {"audio", "silence_threshold", Kind::Slider},
    {"audio", "silence_duration", Kind::Slider},
    {"audio", "auto_stop_after_speech_only", Kind::Switch},
    {"audio", "keep_microphone_open", Kind::Choice},
    {"correction", "llm_enabled", Kind::Switch},
    {"correction", "llm_mode", Kind::Choice},
    {"appearance", "opacity", Kind::Slider},
    {"appearance", "visualizer_style", Kind::Choice},
    {"appearance", "always_on_top", Kind::Switch},
    {"appearance", "overlay_position", Kind::Choice},
    {"appearance", "overlay_offset_x", Kind::Number},
    {"appearance", "overlay_offset_y", Kind::Number},
    {"history", "keep_history", Kind::Switch},
    {"history", "history_days", Kind::Number},
};

// The hotkeys pressed into a recorder, one per press point; none is the other hotkey's default.
const Qt::Key kHotkeyKeys[] = {Qt::Key_F9, Qt::Key_F11, Qt::Key_K, Qt::Key_F7, Qt::Key_F6};
// The store's text for the key at the same index in kHotkeyKeys, so both arrays must be changed
// together. The index runs on from the mouse presses to the two arming keys: three press points
// use 0 to 2, then Space and Enter use 3 and 4. Ctrl is sent for K in the mouse part alone, so K
// must stay among the first three.
const char* const kHotkeyNames[] = {"f9", "f11", "ctrl+k", "f7", "f6"};

class ControlWalkTest : public test::ScreensTest, public ::testing::WithParamInterface<Control> {
  protected:
    void SetUp() override {
        ScreensTest::SetUp();
        window = open_settings(QString::fromLatin1(GetParam().page));
        ASSERT_NE(window, nullptr);
        // Qt gives a widget the real keyboard focus only in an active window. Setting the active
        // window directly as well makes the later focus checks independent of how the window
        // system answers the request.
        window->activateWindow();
        QApplication::setActiveWindow(window);
        control = find(window->page(QString::fromLatin1(GetParam().page)),
                       QStringLiteral("setting_") + QString::fromLatin1(GetParam().key));
        // A failed assertion in SetUp makes GoogleTest skip the test body, which is why the body
        // uses the window and the control without checking them for null.
        ASSERT_NE(control, nullptr);
        // A widget scrolled out of sight still counts as visible in Qt, so this only rules out a
        // hidden control; the scrolling comes next.
        ASSERT_TRUE(control->isVisible());
        bring_into_view(control);
    }

    // Reads the store anew on every call, so the expectations compare what was really saved and
    // not what the widget displays.
    QVariant stored() const { return json_to_variant(world.store->get(GetParam().key)); }

    // The points to press: the press points of the visible part, and the knob of a switch.
    std::vector<QPoint> points() {
        bring_into_view(control);
        const QRect area = visible_area(control);
        // One pixel of the width may be missing before the control counts as cut off.
        EXPECT_GE(area.width(), control->width() - 1) << "the control is cut off";
        std::vector<QPoint> at = press_points(control);
        for (const QPoint& p : at) {
            EXPECT_TRUE(area.contains(p)) << p.x() << "," << p.y() << " is not in sight";
        }
        if (auto* sw = qobject_cast<ModernSwitch*>(control)) {
            // The knob's position is in units of a switch kWidth wide, so it is scaled to the
            // widget's real width. At twice kWidth, s is 2 and a thumb_pos of 3 gives x = (3 + 9)
            // * 2 = 24.
            const double s = sw->width() / double(ModernSwitch::kWidth);
            at.push_back(QPoint(int((sw->thumb_pos() + 9) * s), sw->height() / 2));
        }
        return at;
    }

    // Presses Tab from the sidebar until the control has the focus.
    void tab_to_control() {
        // Starting from a fixed widget makes the walk independent of where the mouse part left the
        // focus.
        QWidget* first = find(window, QStringLiteral("section_home"));
        first->setFocus(Qt::TabFocusReason);
        QWidget* target = focus_target();
        // Each Tab goes to whichever widget has the focus at that moment, as a real key press
        // would. The limit of 120 ends the loop when the focus chain goes round without meeting
        // the target.
        for (int presses = 0; presses < 120 && QApplication::focusWidget() != target; ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), target) << "Tab never reaches the control";
    }

    QWidget* focus_target() const { return control; }

    // The control drawn with the focus differs from the control drawn without it.
    void expect_focus_drawn() {
        QWidget* target = focus_target();
        // The control must already have the focus, so tab_to_control has to run before this.
        ASSERT_TRUE(target->hasFocus());
        const QImage focused = target->grab().toImage();
        // Moving the focus elsewhere gives the second picture; nothing else about the control is
        // changed, so a difference between the two comes from the focus.
        window->findChild<QWidget*>(QStringLiteral("section_home"))->setFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = target->grab().toImage();
        EXPECT_NE(focused, unfocused) << "the keyboard focus does not show";
        // Gives the focus back, since the callers go on with key presses on the control.
        target->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }

    SettingsWindow* window = nullptr;
    QWidget* control = nullptr;
};

// Runs once per row of kControls. Each branch works the mouse first, then reaches the control by
// Tab, checks that the focus is drawn, and ends with the keys.
TEST_P(ControlWalkTest, AnswersEverywhereAndToTheKeyboard) {
    const Control c = GetParam();
    switch (c.kind) {
        case Kind::Switch: {
            for (const QPoint& at : points()) {
                // Read again before each click, so the check is for a flip and holds whatever the
                // setting's default is.
                const bool before = stored().toBool();
                QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
                EXPECT_EQ(stored().toBool(), !before) << "click at " << at.x() << "," << at.y();
            }
            tab_to_control();
            expect_focus_drawn();
            for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
                const bool before = stored().toBool();
                QTest::keyClick(control, key);
                EXPECT_EQ(stored().toBool(), !before) << "key " << key;
            }
            break;
        }
        case Kind::Slider: {
            auto* slider = qobject_cast<ModernSlider*>(control);
            ASSERT_NE(slider, nullptr);
            // The slider's parent row supplies position_of, which turns a stored value into a
            // place along the track, from 0.0 at the left to 1.0 at the right.
            auto* row = qobject_cast<SettingSlider*>(slider->parentWidget());
            ASSERT_NE(row, nullptr);
            bring_into_view(slider);
            const std::vector<QPoint> at = press_points(slider);
            const double expected[] = {0.0, 0.5, 1.0};
            for (int i = 0; i < 3; ++i) {
                QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, at[i]);
                // The end points lie slightly inside the slider, so the position is not exact: the
                // middle click passes from 0.44 to 0.56.
                EXPECT_NEAR(row->position_of(stored().toDouble()), expected[i], 0.06)
                    << "click at " << at[i].x();
            }
            // A drag from the handle to a quarter of the way.
            QStyleOptionSlider option;
            // The option is filled by hand because QSlider's own initStyleOption is protected. The
            // style needs range and position to say where the handle is, which after the last
            // click is near the right end.
            option.initFrom(slider);
            option.minimum = slider->minimum();
            option.maximum = slider->maximum();
            option.sliderPosition = slider->sliderPosition();
            option.orientation = Qt::Horizontal;
            const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                                 QStyle::SC_SliderHandle, slider);
            QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
            const QPoint quarter(slider->width() / 4, handle.center().y());
            // A stop halfway makes this a drag in steps: with the handle at x = 190 and a width of
            // 200, the moves go to 120 and then 50.
            QTest::mouseMove(slider, (handle.center() + quarter) / 2);
            QTest::mouseMove(slider, quarter);
            QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, quarter);
            EXPECT_NEAR(row->position_of(stored().toDouble()), 0.25, 0.08);
            tab_to_control();
            expect_focus_drawn();
            // The drag left the value near a quarter, so there is room for a step to the right,
            // and the step back must restore exactly this value.
            const double before = stored().toDouble();
            QTest::keyClick(slider, Qt::Key_Right);
            EXPECT_GT(stored().toDouble(), before);
            QTest::keyClick(slider, Qt::Key_Left);
            EXPECT_DOUBLE_EQ(stored().toDouble(), before);
            break;
        }
        case Kind::Choice: {
            auto* combo = qobject_cast<QComboBox*>(control);
            ASSERT_NE(combo, nullptr);
            // With a single entry the next pick would be the current one and no change could be
            // seen.
            ASSERT_GE(combo->count(), 2);
            int pick = combo->currentIndex();
            for (const QPoint& at : points()) {
                QTest::mouseClick(combo, Qt::LeftButton, Qt::NoModifier, at);
                QAbstractItemView* view = combo->view();
                ASSERT_TRUE(view->isVisible()) << "no list at " << at.x() << "," << at.y();
                // Takes the entry after the last pick and wraps at the end: with 3 entries, 2 is
                // followed by (2 + 1) % 3 = 0.
                pick = (pick + 1) % combo->count();
                // A release sooner than a double click's time after the list opened counts as
                // the end of the press that opened it; a person takes longer to pick.
                QTest::qWait(QApplication::doubleClickInterval() + 20);
                // visualRect is in the viewport's coordinates, so the mouse events go to the
                // viewport and not to the view.
                const QRect item = view->visualRect(view->model()->index(pick, 0));
                QTest::mouseMove(view->viewport(), item.center());
                QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
                QCoreApplication::processEvents();
                EXPECT_FALSE(view->isVisible());
                EXPECT_EQ(combo->currentIndex(), pick);
                // The language is checked by its displayed name through the bridge; the other
                // choices must store the data of the picked entry.
                if (QString::fromLatin1(c.key) == QLatin1String("language")) {
                    EXPECT_EQ(bridge->get_current_language_name(), combo->itemText(pick));
                } else {
                    EXPECT_EQ(stored().toString(), combo->itemData(pick).toString());
                }
            }
            tab_to_control();
            expect_focus_drawn();
            const QString before = combo->currentText();
            // On the last entry Down has nowhere to go, so Up is pressed there: of 3 entries,
            // index 1 goes down and index 2 goes up.
            QTest::keyClick(combo,
                            combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
            EXPECT_NE(combo->currentText(), before);
            if (QString::fromLatin1(c.key) == QLatin1String("language")) {
                EXPECT_EQ(bridge->get_current_language_name(), combo->currentText());
            } else {
                EXPECT_EQ(stored().toString(), combo->currentData().toString());
            }
            break;
        }
        case Kind::Number: {
            auto* box = qobject_cast<QSpinBox*>(control);
            ASSERT_NE(box, nullptr);
            const int step = box->singleStep();
            const std::vector<QPoint> at = press_points(box);
            // On the text (left, middle): the field takes the focus and a typed number counts.
            int typed = box->minimum() + step;
            for (int i = 0; i < 2; ++i) {
                QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, at[i]);
                EXPECT_TRUE(box->hasFocus());
                // With a minimum of 0 and a step of 5 the typed numbers are 10 and 15, and the
                // arrows then reach 20. The box's range must therefore hold at least four steps
                // above its minimum.
                typed += step;
                // Selects the old number so that the typed one replaces it; Enter then commits it.
                QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(box, QString::number(typed));
                QTest::keyClick(box, Qt::Key_Return);
                EXPECT_EQ(stored().toInt(), typed) << "typed at " << at[i].x();
            }
            // On the arrows at the right end: the upper one counts up, the lower one down.
            const QPoint up(at[2].x(), box->height() / 4);
            // A quarter and three quarters of the height fall in the upper and the lower arrow: y
            // = 8 and y = 24 in a box 32 high.
            const QPoint down(at[2].x(), box->height() * 3 / 4);
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, up);
            EXPECT_EQ(stored().toInt(), typed + step);
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, down);
            EXPECT_EQ(stored().toInt(), typed);
            tab_to_control();
            expect_focus_drawn();
            QTest::keyClick(box, Qt::Key_Up);
            EXPECT_EQ(stored().toInt(), typed + step);
            break;
        }
        case Kind::Text: {
            auto* field = qobject_cast<QLineEdit*>(control);
            ASSERT_NE(field, nullptr);
            int n = 0;
            for (const QPoint& at : points()) {
                QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, at);
                EXPECT_TRUE(field->hasFocus());
                field->selectAll();
                // The counter makes each text different, so a text left from the previous press
                // cannot pass for the new one.
                const QString text = QStringLiteral("Parlomi %1").arg(++n);
                QTest::keyClicks(field, text);
                QTest::keyClick(field, Qt::Key_Return);
                EXPECT_EQ(stored().toString(), text);
            }
            tab_to_control();
            expect_focus_drawn();
            // Reaching a line edit by Tab selects its text; End drops the selection, so the "!" is
            // appended instead of replacing everything.
            QTest::keyClick(field, Qt::Key_End);
            QTest::keyClicks(field, QStringLiteral("!"));
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(stored().toString().endsWith(QLatin1Char('!')));
            break;
        }
        case Kind::Hotkey: {
            auto* recorder = qobject_cast<HotkeyRecorder*>(control);
            ASSERT_NE(recorder, nullptr);
            int n = 0;
            for (const QPoint& at : points()) {
                QTest::mouseClick(recorder, Qt::LeftButton, Qt::NoModifier, at);
                // Stops the test here, because the key that follows is only meant for a recorder
                // that is listening.
                ASSERT_TRUE(recorder->armed()) << "click at " << at.x();
                EXPECT_TRUE(bridge->hotkeyRecording());
                const Qt::KeyboardModifiers mods =
                    kHotkeyKeys[n] == Qt::Key_K ? Qt::ControlModifier : Qt::NoModifier;
                QTest::keyClick(recorder, kHotkeyKeys[n], mods);
                EXPECT_EQ(stored().toString(), QString::fromLatin1(kHotkeyNames[n]));
                EXPECT_FALSE(recorder->armed());
                // The bridge may report the end of the recording later than the recorder does, so
                // this waits up to two seconds before the next press.
                EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge->hotkeyRecording(); }, 2000));
                ++n;
            }
            tab_to_control();
            expect_focus_drawn();
            // n is not reset, so each arming key records a hotkey that differs from the ones
            // before.
            for (Qt::Key arm : {Qt::Key_Space, Qt::Key_Return}) {
                QTest::keyClick(recorder, arm);
                ASSERT_TRUE(recorder->armed()) << "key " << arm;
                QTest::keyClick(recorder, kHotkeyKeys[n]);
                EXPECT_EQ(stored().toString(), QString::fromLatin1(kHotkeyNames[n]));
                ++n;
            }
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryControl, ControlWalkTest, ::testing::ValuesIn(kControls),
                         [](const ::testing::TestParamInfo<Control>& info) {
                             // Yields names such as
                             // EveryControl/ControlWalkTest.AnswersEverywhereAndToTheKeyboard/beam_size.
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // no duplicates.
                             return std::string(info.param.key);
                         });

}  // namespace
}  // namespace parlomi
