// The first-run download window: it asks for the model itself, shows the bridge's progress and
// status, offers Retry after a failure, and closes with loader_finished() once the model is
// reported present.

#include "screens_test_support.h"

#include "download_window.h"
#include "glass_button.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>

#include <functional>

namespace parlomi {
namespace {

using test::find;

using DownloadWindowTest = test::ScreensTest;

TEST_F(DownloadWindowTest, DownloadsShowsProgressRetriesAndFinishes) {
    // Both spies are attached before show_loader, because a spy records only what is emitted after
    // its construction, and the window asks for its model without any click.
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);

    host->show_loader(QStringLiteral("base"));
    // Held through a QPointer because the window may be deleted once the model is present: the
    // pointer then turns null, and the last checks can still look at it without touching freed
    // memory.
    QPointer<DownloadWindow> window = host->loader_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Parlomi \u2014 Downloading model"));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("base"));
    const QString model = find<QLabel>(window, "loaderModel")->text();
    EXPECT_TRUE(model.contains("base") && model.contains("145 MB")) << model.toStdString();
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));

    auto* progress = find<QProgressBar>(window, "loaderProgress");
    auto* status = find<QLabel>(window, "loaderStatus");
    auto* retry = find<GlassButton>(window, "retryButton");
    ASSERT_TRUE(progress && status && retry);
    bridge->setIsDownloading(true);
    bridge->setLoaderStatus(QStringLiteral("Downloading Whisper base... 41%"));
    bridge->setDownloadProgress(0.42);
    // The bar counts in thousandths, so a fraction of 0.42 reads 420. The status text is shown as
    // the bridge gives it and is not derived from the fraction, hence 41% beside 0.42.
    EXPECT_EQ(progress->value(), 420);
    EXPECT_EQ(status->text(), QStringLiteral("Downloading Whisper base... 41%"));
    EXPECT_FALSE(retry->isVisible());

    // The failure text arrives before the downloading flag drops, so the window already has a
    // reason to show when the download ends. It must keep that text and not replace it with a
    // message of its own.
    bridge->setLoaderStatus(QStringLiteral("Download failed: host not found"));
    bridge->setIsDownloading(false);
    EXPECT_EQ(status->text(), QStringLiteral("Download failed: host not found"));
    ASSERT_TRUE(retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    // One request came from opening the window and the second from Retry. The button must hide at
    // the click itself, before the bridge reports that a download is running.
    ASSERT_EQ(requested.count(), 2);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(finished.count(), 0);

    bridge->setIsDownloading(true);
    // Full progress is not taken as completion. Only the model being present may close the window,
    // so neither 1.0 nor a change of model states emits loader_finished here.
    bridge->setDownloadProgress(1.0);
    bridge->notifyModelStatesChanged();  // another model finished: this one is still missing
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window->isVisible());

    // The model has to be present before the notification goes out, since that is when the window
    // looks again. After it, loader_finished must have been emitted exactly once.
    world.present_models.insert("base");
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(host->loader_window(), nullptr);
    // Either outcome is accepted, because the window may be hidden now and deleted only later,
    // when the event loop runs.
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(requested.count(), 2);
}

TEST_F(DownloadWindowTest, ModelAlreadyPresentFinishesWithoutDownloading) {
    world.present_models = {"small"};
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);
    host->show_loader(QStringLiteral("small"));
    // No events are processed between show_loader and this check, so the signal has to come from
    // within the call. A caller must therefore connect to loader_finished before calling
    // show_loader.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(host->loader_window(), nullptr);
}

TEST_F(DownloadWindowTest, ADownloadEndingWithoutTheModelShowsTheError) {
    host->show_loader(QStringLiteral("tiny"));
    DownloadWindow* window = host->loader_window();
    ASSERT_NE(window, nullptr);
    bridge->setIsDownloading(true);
    bridge->setLoaderStatus(QStringLiteral("Downloading"));
    // Unlike the failure in the first test, the last status is still an ordinary progress text
    // when the flag drops. With the model missing and no reason given, the window has to supply
    // its own sentence and offer Retry.
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_TRUE(find<GlassButton>(window, "retryButton")->isVisible());
    EXPECT_EQ(find<QLabel>(window, "loaderStatus")->text(),
              QStringLiteral("The download ended without the model."));
}

// Presses `button` as a person does at each of its press points; `after` runs after each.
void press_everywhere(QWidget* button, const std::function<void(int)>& after) {
    int n = 0;
    // The points are worked out once, before the first press. If a press hides the button, `after`
    // has to bring it back, or the next press has nothing to land on.
    for (const QPoint& at : test::press_points(button)) {
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
        after(n++);
    }
}

// Moves the keyboard focus with Tab until it is on `target` (at most `limit` presses).
bool tab_to(QWidget* window, QWidget* target, int limit = 30) {
    // QApplication::focusWidget() stays null while no window of the application is active, so the
    // window is made active directly instead of waiting for the window system to do it.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (QApplication::focusWidget() == nullptr) {
        window->setFocus(Qt::TabFocusReason);
    }
    // No key is sent if the target already has the focus. The limit ends the loop when the target
    // is not in the tab chain, which would otherwise cycle for ever.
    for (int i = 0; i < limit && QApplication::focusWidget() != target; ++i) {
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(at, Qt::Key_Tab);
    }
    // The loop can end on the target or on the limit, so the focus is compared once more to tell
    // the two apart.
    return QApplication::focusWidget() == target;
}

void save_shot(QWidget* window, const QString& name) {
    // Pending layout and visibility changes are handled first, so that the picture shows the state
    // the test has just set up.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().toImage().save(test::artifact_path(name + QStringLiteral(".png"))));
}

// The card answers to its own model's download only; it offers smaller models with their
// sizes, follows model_size, shows the transfer's figures and, after its own failure, why and
// Retry.
TEST_F(DownloadWindowTest, AnswersOnlyItsOwnDownloadOffersSmallerModelsAndFollowsTheSize) {
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    host->show_loader(QStringLiteral("small"));
    DownloadWindow* window = host->loader_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* status = find<QLabel>(window, "loaderStatus");
    auto* detail = find<QLabel>(window, "loaderDetail");
    auto* retry = find<GlassButton>(window, "retryButton");
    auto* progress = find<QProgressBar>(window, "loaderProgress");

    // Another download (a tiny model asked for from the settings) runs and fails.
    bridge->setDownloadTarget(QStringLiteral("tiny"));
    bridge->setIsDownloading(true);
    bridge->setDownloadProgress(0.7);
    // The arguments are bytes done, bytes in total, bytes per second, seconds left and the
    // ready-made text: 23 MB remain at 3 MB/s, about 8 s. The figures are valid but belong to
    // tiny, so this window, opened for small, must show none of them.
    bridge->setDownloadTransfer(52000000, 75000000, 3e6, 8, QStringLiteral("52.0 MB of 75.0 MB"));
    EXPECT_EQ(status->text(), QStringLiteral("Waiting for the download of tiny to finish\u2026"));
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(detail->isVisible());
    bridge->setIsDownloading(false);
    bridge->setLoaderStatus(QStringLiteral("Download failed: the tiny model's own trouble"));
    bridge->finishDownload(QStringLiteral("tiny"), QStringLiteral("the tiny model's own trouble"));
    bridge->notifyModelStatesChanged();
    // The word \"trouble\" was sent both in the loader status and in finishDownload, so its
    // absence shows that neither route brings another model's failure into this window.
    EXPECT_FALSE(window->failed());
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(status->text().contains(QStringLiteral("trouble")))
        << status->text().toStdString();

    // Smaller models, with their sizes in MB.
    auto* base = find<GlassButton>(window, "smaller_base");
    auto* tiny = find<GlassButton>(window, "smaller_tiny");
    ASSERT_TRUE(base && tiny);
    EXPECT_TRUE(base->isVisible());
    EXPECT_EQ(base->text(), QStringLiteral("base \u00b7 145 MB"));
    EXPECT_EQ(tiny->text(), QStringLiteral("tiny \u00b7 75 MB"));
    save_shot(window, QStringLiteral("loader-waiting"));
    // A person's click anywhere on it picks it; the card follows and asks for it.
    requested.clear();
    QTest::mouseClick(base, Qt::LeftButton, Qt::NoModifier, test::press_points(base).back());
    // The click is checked from end to end: it writes model_size to the store, the window takes
    // over the new model, and that switch makes one request. The spy was cleared just before, so
    // the request for small is not counted.
    EXPECT_EQ(world.store->get("model_size"), Json("base"));
    EXPECT_EQ(window->model_size(), QStringLiteral("base"));
    EXPECT_TRUE(find<QLabel>(window, "loaderModel")->text().contains(QStringLiteral("145 MB")));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("base"));
    // model_size changed elsewhere (the Speech page): followed too.
    bridge->setSetting(QStringLiteral("model_size"), QStringLiteral("tiny"));
    // No click is involved here: the changed setting alone must switch the window and make it ask
    // again, which brings the count since the clear to two.
    EXPECT_EQ(window->model_size(), QStringLiteral("tiny"));
    ASSERT_EQ(requested.count(), 2);
    EXPECT_EQ(requested.at(1).at(0).toString(), QStringLiteral("tiny"));
    EXPECT_TRUE(find<QLabel>(window, "loaderModel")->text().contains(QStringLiteral("75 MB")));
    EXPECT_FALSE(find<QWidget>(window, "smallerModels")->isVisible()) << "nothing is smaller";

    // Its own download: the figures as they move.
    bridge->setDownloadTarget(QStringLiteral("tiny"));
    bridge->setIsDownloading(true);
    bridge->setDownloadProgress(0.25);
    // The numbers agree with each other: 18.75 of 75 MB is the 0.25 set above, and the remaining
    // 56.25 MB at 2.5 MB/s take 22.5 s, which the text rounds to 23.
    bridge->setDownloadTransfer(18750000, 75000000, 2.5e6, 22.5,
                                QStringLiteral("18.8 MB of 75.0 MB, 2.5 MB/s, 23 s left"));
    EXPECT_EQ(progress->value(), 250);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->text(), QStringLiteral("18.8 MB of 75.0 MB, 2.5 MB/s, 23 s left"));
    save_shot(window, QStringLiteral("loader-running"));

    // Its own failure: why, and Retry, by mouse at several points and by Tab + Space.
    bridge->setIsDownloading(false);
    // The model name matches the window's own, so this failure counts. Only the bare reason is
    // passed in, and the window puts \"Download failed: \" in front of it.
    bridge->finishDownload(QStringLiteral("tiny"), QStringLiteral("Could not resolve host"));
    EXPECT_TRUE(window->failed());
    EXPECT_EQ(status->text(), QStringLiteral("Download failed: Could not resolve host"));
    ASSERT_TRUE(retry->isVisible());
    EXPECT_FALSE(detail->isVisible());
    save_shot(window, QStringLiteral("loader-failed"));
    // Cleared so that press n, counted from zero, must leave exactly n + 1 requests.
    requested.clear();
    press_everywhere(retry, [&](int n) {
        EXPECT_EQ(requested.count(), n + 1) << "press " << n;
        EXPECT_FALSE(retry->isVisible());
        // Each press hides Retry, so the download is failed again to bring the button back for the
        // next point. The ASSERT below leaves only this lambda, not the whole test.
        bridge->finishDownload(QStringLiteral("tiny"), QStringLiteral("Could not resolve host"));
        ASSERT_TRUE(retry->isVisible());
    });
    ASSERT_TRUE(tab_to(window, retry)) << "Tab never reaches Retry";
    QTest::keyClick(retry, Qt::Key_Space);
    // Three mouse presses and one Space make four requests.
    EXPECT_EQ(requested.count(), 4);
}

TEST_F(DownloadWindowTest, AModelFolderIsHandedOverAndOneWithoutAModelSaysWhy) {
    QSignalSpy asked(bridge.get(), &UIBridge::modelFolderRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);
    host->show_loader(QStringLiteral("small"));
    DownloadWindow* window = host->loader_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    int picks = 0;
    // The picker stands in for the folder dialog, which would otherwise wait for a person. Its
    // first call returns no path, as a cancelled dialog does, and later calls return the folder.
    // It captures `picks` by reference, so the counter must live as long as the picker can be
    // called.
    window->set_folder_picker([&](QWidget*) {
        ++picks;
        return picks == 1 ? QString() : QStringLiteral("/media/usb/whisper-small");
    });
    auto* folder = find<GlassButton>(window, "modelFolderButton");
    ASSERT_TRUE(folder->isVisible());
    QTest::mouseClick(folder, Qt::LeftButton, Qt::NoModifier, test::press_points(folder).front());
    EXPECT_EQ(asked.count(), 0) << "the user closed the dialog";
    ASSERT_TRUE(tab_to(window, folder));
    QTest::keyClick(folder, Qt::Key_Space);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toString(), QStringLiteral("/media/usb/whisper-small"));
    // The request names the model along with the folder, and finishModelFolder below answers with
    // the same model name.
    EXPECT_EQ(asked.at(0).at(1).toString(), QStringLiteral("small"));
    const QString why = QStringLiteral(
        "The folder /media/usb/whisper-small holds no usable speech model: model.bin is missing.");
    bridge->finishModelFolder(QStringLiteral("small"), why);
    // The reason is shown word for word, without the \"Download failed: \" prefix that a failed
    // download gets.
    EXPECT_EQ(find<QLabel>(window, "loaderStatus")->text(), why);
    EXPECT_TRUE(window->failed());

    QTest::mouseClick(folder, Qt::LeftButton, Qt::NoModifier, test::press_points(folder).back());
    ASSERT_EQ(asked.count(), 2);
    // Handing over a folder again clears the earlier failure at once, before any answer has come
    // back.
    EXPECT_FALSE(window->failed());
    // The model is made present before either signal. Both the notification and the successful
    // answer then reach the screen, yet loader_finished must be emitted only once.
    world.present_models.insert("small");
    bridge->notifyModelStatesChanged();
    bridge->finishModelFolder(QStringLiteral("small"), {});
    EXPECT_EQ(finished.count(), 1);
}

// The wording alone decides. \"Download failed\" and \"Download complete\" begin with the same
// word but differ in result, and \"Could not\" counts as a failure without containing \"failed\".
TEST(LoaderStatus, FailuresAreTold) {
    EXPECT_TRUE(looks_like_failure(QStringLiteral("Download failed: timeout")));
    EXPECT_TRUE(looks_like_failure(QStringLiteral("Could not write the file")));
    EXPECT_FALSE(looks_like_failure(QStringLiteral("Downloading small... 12%")));
    EXPECT_FALSE(looks_like_failure(QStringLiteral("Download complete")));
}

}  // namespace
}  // namespace parlomi
