// The overlay on the real X11 platform, in the private test desktop with a window manager: it
// shows at its first-show place above the bottom of the available area and stays above a
// normal window opened over it, as a screenshot of the whole screen shows.

#include "overlay_window.h"
#include "theme.h"
#include "ui_test_support.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

namespace parlomi {
namespace {

using test::colour_distance;
using test::describe;

QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QImage screenshot(const QString& name) {
    const QString path = test::artifact_path(name + QStringLiteral(".png"));
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

// Where the X server has the window: "Absolute upper-left X/Y" of xwininfo.
QPoint x_server_position(WId id) {
    const QString info = run(QStringLiteral("xwininfo"), {"-id", QString::number(id)});
    const auto x = QRegularExpression("Absolute upper-left X:\\s+(-?\\d+)").match(info);
    const auto y = QRegularExpression("Absolute upper-left Y:\\s+(-?\\d+)").match(info);
    return {x.captured(1).toInt(), y.captured(1).toInt()};
}

TEST(OverlayOnX11Test, ShowsAboveTheBottomEdgeAndStaysAboveANormalWindow) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();

    OverlayWindow overlay;
    overlay.update_status("Recording");
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));

    const QPoint expected = OverlayWindow::above_taskbar_position(available, overlay.size());
    EXPECT_EQ(overlay.pos(), expected);
    EXPECT_EQ(expected.y() + overlay.height() + 16, available.bottom() + 1)
        << "16 rows of the available area stay free below the window";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return x_server_position(overlay.winId()) == expected; }, 5000))
        << "the X server has the window elsewhere";

    const QString state =
        run(QStringLiteral("xprop"), {"-id", QString::number(overlay.winId()), "_NET_WM_STATE"});
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE")) << state.toStdString();

    // A normal red window opened later over the whole lower half of the screen, and activated.
    QWidget cover;
    cover.setWindowTitle("cover");
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, Qt::red);
    cover.setPalette(palette);
    cover.setGeometry(available.left(), available.center().y(), available.width(),
                      available.height() / 2 - 40);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    cover.activateWindow();

    const QWidget* dot = overlay.findChild<QWidget*>("statusDot");
    ASSERT_NE(dot, nullptr);
    // Screen pixels of the dot's centre and of a point of the cover beside the pill, from where
    // the pill was placed (screenshots start at the screen's top-left corner).
    const QPoint origin = screen->geometry().topLeft();
    const QPoint dot_centre = expected + dot->mapTo(&overlay, QPoint(7, 7)) - origin;
    const QPoint beside = expected + QPoint(-60, 40) - origin;

    // Without a compositor the overlay repaints what the cover's arrival exposed a moment
    // later, so wait (with a deadline) for a screenshot that shows the cover beside the pill and
    // the dot on top. A dot hidden under the cover never turns green.
    QImage shot;
    const auto cover_beside = [&] { return colour_distance(shot.pixelColor(beside), Qt::red); };
    const auto dot_off_green = [&] {
        return colour_distance(shot.pixelColor(dot_centre), QColor(Theme::ACCENT_GREEN));
    };
    const bool settled = QTest::qWaitFor(
        [&] {
            shot = screenshot(QStringLiteral("overlay-xcb-screen"));
            return !shot.isNull() && cover_beside() <= 10 && dot_off_green() <= 3;
        },
        5000);
    std::cout << "screenshot: "
              << test::artifact_path(QStringLiteral("overlay-xcb-screen.png")).toStdString()
              << std::endl;
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(settled);
    EXPECT_LE(cover_beside(), 10) << "the cover window never showed beside the overlay";
    EXPECT_LE(dot_off_green(), 3) << "the overlay's dot is hidden: "
                                  << describe(shot.pixelColor(dot_centre)) << " at "
                                  << dot_centre.x() << "," << dot_centre.y()
                                  << "; Qt has the pill at " << overlay.x() << "," << overlay.y();
}

}  // namespace
}  // namespace parlomi
