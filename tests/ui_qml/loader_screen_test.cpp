// The first-run download screen: it asks for the model itself, shows the bridge's progress and
// status, offers a retry after a failure, and closes with loader_finished() once the model is
// reported present.

#include "qml_test_support.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

namespace parlomi {
namespace {

using test::find_item;
using test::ScreenTest;

using LoaderScreenTest = ScreenTest;

TEST_F(LoaderScreenTest, DownloadsShowsProgressRetriesAndFinishes) {
    // Both spies must exist before show_loader(), because the first request goes out as the screen
    // opens, without a click.
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);

    host->show_loader(QStringLiteral("base"));
    // A QPointer turns null when its window is deleted, so the check after closing accepts a
    // window that was destroyed as well as one that was only hidden.
    QPointer<QQuickWindow> window = host->loader_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->title(), QStringLiteral("Parlomi \u2014 Downloading model"));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("base"));
    EXPECT_TRUE(find_item(window, "loaderModel")->property("text").toString().contains("base"));

    QQuickItem* progress = find_item(window, "loaderProgress");
    QQuickItem* status = find_item(window, "loaderStatus");
    QQuickItem* retry = find_item(window, "retryButton");
    ASSERT_TRUE(progress && status && retry);
    bridge->setIsDownloading(true);
    // The status carries the percentage (the download's own figure); the screen adds none.
    bridge->setLoaderStatus(QStringLiteral("Downloading Whisper base... 41%"));
    // 0.4199 would round to 42%, so a status that still reads 41% shows that the text is not
    // recomputed from the progress value.
    bridge->setDownloadProgress(0.4199);
    EXPECT_DOUBLE_EQ(progress->property("value").toDouble(), 0.4199);
    EXPECT_EQ(status->property("text").toString(),
              QStringLiteral("Downloading Whisper base... 41%"));
    EXPECT_FALSE(retry->isVisible());

    // The failure text arrives before the downloading flag drops and must survive that change. The
    // last test covers the opposite case, where no failure was reported and the screen supplies
    // its own text.
    bridge->setLoaderStatus(QStringLiteral("Download failed: host not found"));
    bridge->setIsDownloading(false);
    EXPECT_EQ(status->property("text").toString(),
              QStringLiteral("Download failed: host not found"));
    ASSERT_TRUE(retry->isVisible());
    const QPointF centre = retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_EQ(requested.count(), 2);
    // The button goes away on the click itself: the test has not raised the downloading flag again
    // at this point.
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(finished.count(), 0);

    bridge->setIsDownloading(true);
    bridge->setDownloadProgress(1.0);
    bridge->notifyModelStatesChanged();  // another model finished: this one is still missing
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window->isVisible());

    // The presence check reads present_models at the moment it is asked, so the name has to be in
    // the set before the notification goes out.
    world.present_models.insert("base");
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(host->loader_window(), nullptr);
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(requested.count(), 2);
}

TEST_F(LoaderScreenTest, ModelAlreadyPresentFinishesWithoutDownloading) {
    world.present_models = {"small"};
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);
    // No events are processed between this call and the checks, so loader_finished() has to be
    // emitted inside show_loader() itself.
    host->show_loader(QStringLiteral("small"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(host->loader_window(), nullptr);
}

// The last status here is plain progress text, not a failure, so once the flag drops with the
// model still absent the screen has to replace it.
TEST_F(LoaderScreenTest, DownloadEndingWithoutTheModelShowsTheError) {
    host->show_loader(QStringLiteral("tiny"));
    QQuickWindow* window = host->loader_window();
    ASSERT_NE(window, nullptr);
    bridge->setIsDownloading(true);
    bridge->setLoaderStatus(QStringLiteral("Downloading"));
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_TRUE(find_item(window, "retryButton")->isVisible());
    EXPECT_EQ(find_item(window, "loaderStatus")->property("text").toString(),
              QStringLiteral("The download ended without the model."));
}

}  // namespace
}  // namespace parlomi
