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

namespace parlomi {
namespace {

using test::find;

using DownloadWindowTest = test::ScreensTest;

TEST_F(DownloadWindowTest, DownloadsShowsProgressRetriesAndFinishes) {
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);

    host->show_loader(QStringLiteral("base"));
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
    EXPECT_EQ(progress->value(), 420);
    EXPECT_EQ(status->text(), QStringLiteral("Downloading Whisper base... 41%"));
    EXPECT_FALSE(retry->isVisible());

    bridge->setLoaderStatus(QStringLiteral("Download failed: host not found"));
    bridge->setIsDownloading(false);
    EXPECT_EQ(status->text(), QStringLiteral("Download failed: host not found"));
    ASSERT_TRUE(retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_EQ(requested.count(), 2);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(finished.count(), 0);

    bridge->setIsDownloading(true);
    bridge->setDownloadProgress(1.0);
    bridge->notifyModelStatesChanged();  // another model finished: this one is still missing
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window->isVisible());

    world.present_models.insert("base");
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(host->loader_window(), nullptr);
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(requested.count(), 2);
}

TEST_F(DownloadWindowTest, ModelAlreadyPresentFinishesWithoutDownloading) {
    world.present_models = {"small"};
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QSignalSpy finished(host.get(), &ScreenHost::loader_finished);
    host->show_loader(QStringLiteral("small"));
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
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_TRUE(find<GlassButton>(window, "retryButton")->isVisible());
    EXPECT_EQ(find<QLabel>(window, "loaderStatus")->text(),
              QStringLiteral("The download ended without the model."));
}

TEST(LoaderStatus, FailuresAreTold) {
    EXPECT_TRUE(looks_like_failure(QStringLiteral("Download failed: timeout")));
    EXPECT_TRUE(looks_like_failure(QStringLiteral("Could not write the file")));
    EXPECT_FALSE(looks_like_failure(QStringLiteral("Downloading small... 12%")));
    EXPECT_FALSE(looks_like_failure(QStringLiteral("Download complete")));
}

}  // namespace
}  // namespace parlomi
