// Every row within reach on a 1280x800 screen at interface scale 1.0 and 1.5 (the download
// window at 2.0 too): the settings window and the download window lie within the screen's
// available area, and on every page
// the last control (the lowest one a person can operate) comes into view when the page is
// scrolled to its end and takes a click at its left end, its middle and its right end: the
// click lands on that control, not on something over it or beside the window.

#include "screens_test_support.h"

#include "download_window.h"
#include "page_registry.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionFrame>

#include <iostream>
#include <vector>

namespace parlomi {
namespace {

using ReachabilityTest = test::ScreensTest;

// Counts the presses that reach a widget or anything inside it, and keeps them from acting
// (what each control does is the control walk's business; here only where a click lands).
class PressCounter : public QObject {
  public:
    explicit PressCounter(QWidget* target) : target_(target) {
        QApplication::instance()->installEventFilter(this);
    }
    ~PressCounter() override { QApplication::instance()->removeEventFilter(this); }
    int presses = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress &&
            event->type() != QEvent::MouseButtonRelease &&
            event->type() != QEvent::MouseButtonDblClick) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || (widget != target_ && !target_->isAncestorOf(widget))) {
            return false;
        }
        presses += event->type() == QEvent::MouseButtonPress;
        return true;
    }

  private:
    QWidget* target_;
};

// The lowest control of `root` a person can operate (takes clicks or the keyboard focus, on
// show, enabled); the rightmost of those at the same height.
QWidget* last_control(QWidget* root) {
    QWidget* last = nullptr;
    int last_bottom = -1;
    int last_right = -1;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus ||
            w->width() <= 4 || w->height() <= 4) {
            continue;
        }
        // A part of a control (a spin box's text field) counts as that control.
        if (auto* parent = w->parentWidget();
            parent != nullptr && parent != root && parent->focusPolicy() != Qt::NoFocus &&
            parent->isAncestorOf(w) && parent->rect().contains(w->geometry())) {
            continue;
        }
        const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
        if (r.bottom() > last_bottom || (r.bottom() == last_bottom && r.right() > last_right)) {
            last = w;
            last_bottom = r.bottom();
            last_right = r.right();
        }
    }
    return last;
}

// Clicks `control` at its left end, middle and right end where a person would: at the point
// on the screen, on whatever window and widget is there.
void click_everywhere(QWidget* control, const QRect& screen_area, const std::string& what) {
    PressCounter counter(control);
    int expected = 0;
    for (const QPoint& local : test::press_points(control)) {
        const QPoint global = control->mapToGlobal(local);
        EXPECT_TRUE(screen_area.contains(global))
            << what << ": the point " << global.x() << "," << global.y() << " is off the screen";
        QWidget* hit = QApplication::widgetAt(global);
        EXPECT_TRUE(hit == control || (hit != nullptr && control->isAncestorOf(hit)))
            << what << ": at " << local.x() << "," << local.y() << " the click meets "
            << (hit ? hit->metaObject()->className() + std::string(" ") +
                          hit->objectName().toStdString()
                    : std::string("nothing"));
        if (hit == nullptr) {
            continue;
        }
        QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFromGlobal(global));
        ++expected;
        EXPECT_EQ(counter.presses, expected) << what << ": the click at " << local.x() << ","
                                             << local.y() << " did not reach the control";
    }
}

TEST_F(ReachabilityTest, EveryPagesLastControlScrollsIntoViewAndTakesClicks) {
    bridge->setLastTranscript(QStringLiteral("Meet me at noon by the old fountain."));
    for (int i = 0; i < 40; ++i) {
        bridge->append_log(QStringLiteral("12:00:%1.000 - INFO - a line").arg(i));
    }
    // (At 2.0 the pages are wider than a 1280 px screen and scroll sideways too.)
    for (double scale : {1.0, 1.5}) {
        bridge->setSetting(QStringLiteral("ui_scale"), scale);
        SettingsWindow* window = open_settings();
        ASSERT_NE(window, nullptr);
        settle();
        const QRect area = window->screen()->availableGeometry();
        ASSERT_TRUE(area.contains(window->frameGeometry()))
            << "scale " << scale << ": the window is " << window->width() << "x"
            << window->height();
        for (const SettingsPageEntry& entry : settings_pages()) {
            const QString name = QString::fromLatin1(entry.name);
            const std::string what = "scale " + std::to_string(scale) + ", " + entry.name;
            window->show_page(name);
            QCoreApplication::processEvents();
            auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("scroll_") + name);
            ASSERT_NE(scroll, nullptr);
            // Scrolled to its end, as with the wheel or the scroll bar.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QCoreApplication::processEvents();
            QWidget* last = last_control(window->page(name));
            ASSERT_NE(last, nullptr) << what;
            const std::string control = what + ", " + last->metaObject()->className() + " " +
                                        last->objectName().toStdString();
            std::cout << control << "\n";
            EXPECT_EQ(last->visibleRegion().boundingRect(), last->rect())
                << control << " is not wholly in view at the end of the page";
            click_everywhere(last, area, control);
        }
        window->close();
    }
}

TEST_F(ReachabilityTest, TheDownloadWindowFitsAndItsLastControlTakesClicks) {
    for (double scale : {1.0, 1.5, 2.0}) {
        bridge->setSetting(QStringLiteral("ui_scale"), scale);
        host->show_loader(QStringLiteral("small"));
        DownloadWindow* window = host->loader_window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // A failed download shows the most: the failure and what the user can do about it.
        bridge->setLoaderStatus(QStringLiteral("Download failed: the model hub cannot be reached"));
        settle();
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << "scale " << scale << ": " << window->width() << "x" << window->height();
        window->grab().save(test::artifact_path(
            QStringLiteral("scale-%1-download-failed.png").arg(scale, 0, 'f', 1)));
        QWidget* last = last_control(window);
        ASSERT_NE(last, nullptr) << "scale " << scale << ": nothing to click after a failure";
        click_everywhere(last, area,
                         "download window at scale " + std::to_string(scale) + ", " +
                             last->metaObject()->className() + " " +
                             last->objectName().toStdString());
        window->close();
        settle();
    }
}

// The ready-made replacement rules ("exclamation mark" → "!") show their whole texts in their
// fields at both scales, not a phrase cut off in the middle of a letter.
TEST_F(ReachabilityTest, TheReplacementRulesShowTheirWholeTexts) {
    for (double scale : {1.0, 1.5}) {
        bridge->setSetting(QStringLiteral("ui_scale"), scale);
        SettingsWindow* window = open_settings(QStringLiteral("dictionary"));
        ASSERT_NE(window, nullptr);
        settle();
        int fields = 0;
        for (auto* edit : window->page(QStringLiteral("dictionary"))->findChildren<QLineEdit*>()) {
            if (!edit->objectName().startsWith(QLatin1String("rule_"))) {
                continue;
            }
            ++fields;
            QStyleOptionFrame option;
            option.initFrom(edit);
            const QRect text_area =
                edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), text_area.width() - 4)
                << "scale " << scale << ": \"" << edit->text().toStdString() << "\" in "
                << edit->objectName().toStdString() << " (" << text_area.width() << " px)";
        }
        EXPECT_GT(fields, 10) << "no rules on the page";
        window->close();
    }
}

}  // namespace
}  // namespace parlomi
