// The Speech page's model rows: each size's download size in the picker, and the speed
// measurement, offered once the model is on disk, asked of the shell through the bridge, its
// figure kept in model_speed_results and shown (also after the window is built again), and a
// failed measurement's reason shown under the row.

#include "screens_test_support.h"

#include "glass_button.h"
#include "json_variant.h"
#include "model_speed_row.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>

namespace parlomi {
namespace {

using test::bring_into_view;
using test::find;
using test::press_points;

using SpeechModelsTest = test::ScreensTest;

TEST_F(SpeechModelsTest, ThePickerGivesEachModelsDownloadSize) {
    SettingsWindow* window = open_settings(QStringLiteral("speech"));
    ASSERT_NE(window, nullptr);
    auto* model = find<QComboBox>(window, "setting_model_size");
    const struct {
        const char* size;
        const char* download;
    } cases[] = {{"tiny", "about 75 MB"},
                 {"small", "about 484 MB"},
                 {"medium", "about 1.5 GB"},
                 {"large-v3", "about 3.1 GB"},
                 {"large-v3-turbo", "about 1.6 GB"},
                 {"distil-large-v3", "about 1.5 GB"},
                 {"distil-medium.en", "about 789 MB"},
                 {"distil-small.en", "about 332 MB"}};
    for (const auto& c : cases) {
        const int index = model->findData(QString::fromLatin1(c.size));
        ASSERT_GE(index, 0) << c.size;
        EXPECT_TRUE(model->itemText(index).endsWith(QString::fromLatin1(c.download)))
            << model->itemText(index).toStdString();
    }
}

TEST_F(SpeechModelsTest, TheSpeedIsMeasuredKeptAndShown) {
    world.store->set("model_size", "small");
    SettingsWindow* window = open_settings(QStringLiteral("speech"));
    ASSERT_NE(window, nullptr);
    auto* measure = find<GlassButton>(window, "speech_benchmark");
    auto* shown = find<QLabel>(window, "speech_speed");
    ASSERT_TRUE(measure && shown);
    EXPECT_FALSE(measure->isEnabled()) << "no model on disk to measure";
    EXPECT_EQ(shown->text(), QStringLiteral("Not measured yet; download the model first"));

    world.present_models.insert("small");
    bridge->notifyModelStatesChanged();
    EXPECT_TRUE(measure->isEnabled());
    QSignalSpy asked(bridge.get(), &UIBridge::benchmarkRequested);
    bring_into_view(measure);
    const std::vector<QPoint> at = press_points(measure);
    QTest::mouseClick(measure, Qt::LeftButton, Qt::NoModifier, at[2]);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toString(), QStringLiteral("small"));
    EXPECT_FALSE(measure->isEnabled()) << "one measurement at a time";
    EXPECT_EQ(shown->text(), QStringLiteral("Measuring\u2026"));
    QTest::mouseClick(measure, Qt::LeftButton, Qt::NoModifier, at[1]);
    EXPECT_EQ(asked.count(), 1);

    // The shell's answer: kept in the settings, shown on the row.
    bridge->finishBenchmark(QStringLiteral("small"), 0.2504, QString());
    EXPECT_EQ(world.store->get("model_speed_results"), (Json{{"small", 0.25}}));
    EXPECT_EQ(shown->text(), QStringLiteral("0.25 s per second of audio (4.0\u00d7 real time)"));
    EXPECT_TRUE(measure->isEnabled());

    // A failed one: its reason under the row, the kept figure stays. Space measures too.
    measure->setFocus(Qt::TabFocusReason);
    QTest::keyClick(measure, Qt::Key_Space);
    ASSERT_EQ(asked.count(), 2);
    bridge->finishBenchmark(
        QStringLiteral("small"), 0.0,
        QStringLiteral("The model small could not be loaded; the log says why."));
    EXPECT_EQ(world.store->get("model_speed_results"), (Json{{"small", 0.25}}));
    bool reason_shown = false;
    for (QLabel* label : window->page(QStringLiteral("speech"))->findChildren<QLabel*>()) {
        reason_shown |=
            label->isVisible() && label->text().contains(QStringLiteral("could not be loaded"));
    }
    EXPECT_TRUE(reason_shown);

    // Another model has no figure yet; the window built again shows the kept one.
    bridge->setSetting(QStringLiteral("model_size"), QStringLiteral("tiny"));
    EXPECT_TRUE(find<QLabel>(window, "speech_speed")
                    ->text()
                    .startsWith(QStringLiteral("Not measured yet")));
    bridge->setSetting(QStringLiteral("model_size"), QStringLiteral("small"));
    window->reload();
    settle();
    EXPECT_EQ(find<QLabel>(window, "speech_speed")->text(),
              QStringLiteral("0.25 s per second of audio (4.0\u00d7 real time)"));
}

}  // namespace
}  // namespace parlomi

namespace parlomi {
namespace {

// A damaged model on disk: the Speech page's model part says so (never "Downloaded"), says
// what is wrong, and offers Repair, pressed as a person does (several points, Tab + Space);
// the repair's progress shows on the row, and once the model is sound again it is
// "Downloaded".
TEST_F(SpeechModelsTest, ADamagedModelIsShownAsSuchAndRepaired) {
    world.store->set("model_size", "base");
    world.present_models = {"base"};
    const QString problem =
        QStringLiteral("model.bin is cut short or damaged (model.bin is truncated)");
    bridge->setModelDamage(QStringLiteral("base"), problem);
    SettingsWindow* window = open_settings(QStringLiteral("speech"));
    ASSERT_NE(window, nullptr);
    QWidget* page = window->page(QStringLiteral("speech"));
    auto* state = find<QLabel>(page, "state_speech_model");
    auto* repair = find<GlassButton>(page, "repair_speech_model");
    auto* download = find<GlassButton>(page, "download_speech_model");
    auto* info = find<QLabel>(page, "modelInfo");
    ASSERT_TRUE(state && repair && download && info);
    bring_into_view(repair);
    EXPECT_EQ(state->text(), QStringLiteral("\u26a0 Damaged"));
    EXPECT_FALSE(state->text().contains(QStringLiteral("Downloaded")));
    EXPECT_TRUE(repair->isVisible());
    EXPECT_FALSE(download->isVisible());
    EXPECT_TRUE(info->text().startsWith(QStringLiteral("Damaged: ") + problem))
        << info->text().toStdString();
    bool why_shown = false;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        why_shown |= label != info && label->isVisible() && label->text().contains(problem);
    }
    EXPECT_TRUE(why_shown) << "the row says what is wrong";
    EXPECT_TRUE(window->grab().toImage().save(test::artifact_path("speech-damaged.png")));

    QSignalSpy repairs(bridge.get(), &UIBridge::repairRequested);
    int n = 0;
    for (const QPoint& at : press_points(repair)) {
        QTest::mouseClick(repair, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(repairs.count(), ++n) << "click at " << at.x();
    }
    window->activateWindow();
    QApplication::setActiveWindow(window);
    find(window, QStringLiteral("section_home"))->setFocus(Qt::TabFocusReason);
    for (int presses = 0; presses < 120 && QApplication::focusWidget() != repair; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), repair) << "Tab does not reach Repair";
    QTest::keyClick(repair, Qt::Key_Space);
    EXPECT_EQ(repairs.count(), n + 1);
    EXPECT_EQ(repairs.at(0).at(0).toString(), QStringLiteral("base"));

    // As the shell does: the repair downloads, its figures on the row.
    bridge->setDownloadTarget(QStringLiteral("base"));
    bridge->setIsDownloading(true);
    bridge->setDownloadTransfer(40000000, 145000000, 4e6, 26,
                                QStringLiteral("40.0 MB of 145.0 MB, 4.0 MB/s, 26 s left"));
    EXPECT_EQ(state->text(), QStringLiteral("Downloading\u2026"));
    EXPECT_FALSE(repair->isVisible());
    bool figures_shown = false;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        figures_shown |= label->isVisible() && label->text().contains(QStringLiteral("26 s left"));
    }
    EXPECT_TRUE(figures_shown);
    EXPECT_TRUE(window->grab().toImage().save(test::artifact_path("speech-repairing.png")));
    // A repair that fails says why, and the model stays damaged with Repair on offer.
    bridge->setIsDownloading(false);
    bridge->setLoaderStatus(QStringLiteral("Download failed: HTTP 403"));
    bridge->finishDownload(QStringLiteral("base"), QStringLiteral("HTTP 403"));
    bridge->notifyModelStatesChanged();
    EXPECT_EQ(state->text(), QStringLiteral("\u26a0 Damaged"));
    EXPECT_TRUE(repair->isVisible());
    bool failure_shown = false;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        failure_shown |=
            label->isVisible() && label->text() == QStringLiteral("Download failed: HTTP 403");
    }
    EXPECT_TRUE(failure_shown) << "a failed repair must say why";
    bridge->setIsDownloading(true);
    bridge->setIsDownloading(false);
    bridge->setModelDamage(QStringLiteral("base"), {});
    EXPECT_EQ(state->text(), QStringLiteral("\u2714 Downloaded"));
    EXPECT_FALSE(repair->isVisible());
    EXPECT_FALSE(info->text().contains(QStringLiteral("Damaged")));
}

}  // namespace
}  // namespace parlomi
