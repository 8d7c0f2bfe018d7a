// Screenshots of every settings page and of the download window at scale 1.0 and 1.5 on the
// 1280x800 test screen, for people to look at (written to the artifacts folder). Each page is
// shot at its top and, when it scrolls, at its bottom; the window must fit the screen and the
// shots must show more than a few colours (a blank or black window would not).

#include "screens_test_support.h"

#include "download_window.h"
#include "page_registry.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

namespace parlomi {
namespace {

using ScreenshotsTest = test::ScreensTest;

int colour_count(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

void save(QWidget* window, const QString& name) {
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(colour_count(shot), 40) << name.toStdString();
    EXPECT_TRUE(shot.save(test::artifact_path(name + QStringLiteral(".png"))));
}

TEST_F(ScreenshotsTest, EveryPageAtScaleOneAndOneAndAHalf) {
    world.store->set("hotkey", "ctrl+alt+r");
    bridge->setLastTranscript(QStringLiteral("Meet me at noon by the old fountain."));
    bridge->setModelInfo(QStringLiteral("small \u00b7 int8 \u00b7 CPU"));
    for (int i = 0; i < 30; ++i) {
        bridge->append_log(
            QStringLiteral("2026-12-19 12:00:%1.123 - INFO - A log line that is long "
                           "enough to wrap at the width of the view, number %2")
                .arg(i, 2, 10, QLatin1Char('0'))
                .arg(i));
    }
    for (double scale : {1.0, 1.5}) {
        bridge->setSetting(QStringLiteral("ui_scale"), scale);
        SettingsWindow* window = open_settings();
        ASSERT_NE(window, nullptr);
        settle();
        EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
        const QString at = QStringLiteral("scale-%1").arg(scale, 0, 'f', 1);
        for (const SettingsPageEntry& entry : settings_pages()) {
            const QString name = QString::fromLatin1(entry.name);
            window->show_page(name);
            auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("scroll_") + name);
            ASSERT_NE(scroll, nullptr);
            scroll->verticalScrollBar()->setValue(0);
            save(window, QStringLiteral("%1-%2").arg(at, name));
            if (scroll->verticalScrollBar()->maximum() > 0) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                save(window, QStringLiteral("%1-%2-end").arg(at, name));
                scroll->verticalScrollBar()->setValue(0);
            }
        }
        if (test::test_platform() == QLatin1String("xcb")) {
            // The whole X screen, as a person sees it: the window where it was put, whole.
            window->show_page(QStringLiteral("home"));
            QTest::qWait(300);
            const QImage screen = window->screen()->grabWindow(0).toImage();
            EXPECT_EQ(screen.size(), test::kTestScreen.size());
            EXPECT_TRUE(screen.save(test::artifact_path(QStringLiteral("%1-screen.png").arg(at))));
        }
        host->show_loader(QStringLiteral("small"));
        ASSERT_NE(host->loader_window(), nullptr);
        bridge->setIsDownloading(true);
        bridge->setDownloadProgress(0.37);
        bridge->setLoaderStatus(QStringLiteral("Downloading small... 37%"));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host->loader_window()));
        save(host->loader_window(), QStringLiteral("%1-download").arg(at));
        bridge->setIsDownloading(false);
    }
}

}  // namespace
}  // namespace parlomi
