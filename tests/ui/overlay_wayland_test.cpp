// The pill on a real compositor's overlay layer (a headless sway session, with-sway.sh, or a
// headless KWin session, with-kwin.sh), with real pointer and key events from the test's own
// Wayland client (sway's virtual pointer, KWin's fake input) and screenshots (grim, KWin's own):
// it shows where it is put, in every part of the screen; the target window beneath keeps the
// keyboard focus; presses beside the pill's rounded shape reach that window; a drag on the pill
// moves it, kept on the screen, and it stays where it was dropped.

#include "event_wait.h"
#include "overlay_window.h"
#include "textbox_process.h"
#include "theme.h"
#include "ui_test_support.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace parlomi {
namespace {

using test::process_events_for;
using test::process_events_until;

constexpr QSize kOutput{1280, 720};

QString run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess process;
    process.start(program, args);
    const bool finished = process.waitForFinished(20000);
    if (ok != nullptr) {
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Runs the injector's commands (see wayland_inject/main.cpp); keeps Qt's events flowing.
void inject(const QStringList& commands) {
    QProcess process;
    process.start(QStringLiteral(PARLOMI_WAYLAND_INJECT_PATH), commands);
    ASSERT_TRUE(process_events_until(
        [&] { return process.state() == QProcess::NotRunning || process.waitForFinished(1); },
        20000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

bool on_sway() {
    return !qEnvironmentVariableIsEmpty("SWAYSOCK");
}

void click_at(QPoint p) {
    inject({"move", QString::number(p.x()), QString::number(p.y()), "sleep", "50", "down", "up"});
}

void drag_by(QPoint from, QPoint by) {
    inject({"drag", QString::number(from.x()), QString::number(from.y()), QString::number(by.x()),
            QString::number(by.y()), "12"});
}

// The app id (or name) of the window that has sway's keyboard focus.
QString sway_focused_window() {
    const QJsonDocument tree =
        QJsonDocument::fromJson(run(QStringLiteral("swaymsg"), {"-t", "get_tree"}).toUtf8());
    QList<QJsonObject> stack{tree.object()};
    while (!stack.isEmpty()) {
        const QJsonObject node = stack.takeLast();
        if (node.value("focused").toBool()) {
            const QString app = node.value("app_id").toString();
            return app.isEmpty() ? node.value("name").toString() : app;
        }
        for (const char* key : {"nodes", "floating_nodes"}) {
            for (const QJsonValue& child : node.value(key).toArray()) {
                stack.append(child.toObject());
            }
        }
    }
    return {};
}

// A screenshot of the whole output (grim on sway, KWin's own on KWin), kept under the session's
// artifacts (the harness copies them out), else under the test artifacts.
QImage screenshot(const QString& name) {
    QString folder = test::artifacts_dir();
    for (const char* session : {"SWAY_DIR", "KWIN_DIR"}) {
        if (!qEnvironmentVariableIsEmpty(session)) {
            folder = qEnvironmentVariable(session) + QStringLiteral("/artifacts");
        }
    }
    QDir().mkpath(folder);
    const QString path = folder + '/' + name + QStringLiteral(".png");
    bool ok = false;
    if (on_sway()) {
        run(QStringLiteral("grim"), {path}, &ok);
    } else {
        const QString reply =
            run(QStringLiteral("dbus-send"),
                {"--session", "--print-reply", "--dest=org.kde.KWin", "/Screenshot",
                 "org.kde.kwin.Screenshot.screenshotFullscreen", "boolean:false"},
                &ok);
        const int start = reply.indexOf('"') + 1;
        const QString taken = reply.mid(start, reply.lastIndexOf('"') - start);
        QFile::remove(path);
        ok = ok && start > 0 && QFile::rename(taken, path);
    }
    EXPECT_TRUE(ok) << "no screenshot";
    QImage image(path);
    EXPECT_EQ(image.size(), kOutput) << path.toStdString();
    return image.convertToFormat(QImage::Format_RGB32);
}

class OverlayWaylandTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The text window fills the screen: its coordinates are the screen's.
        qputenv("PARLOMI_TEXTBOX_MAXIMIZED", "1");
        textbox_ = std::make_unique<test::TextboxProcess>();
        // One virtual pointer for the whole run keeps the seat's pointer in place while the
        // injections come and go.
        resident_ = std::make_unique<QProcess>();
        resident_->start(QStringLiteral(PARLOMI_WAYLAND_INJECT_PATH), {"sleep", "600000"});
        resident_->waitForStarted();
    }
    static void TearDownTestSuite() {
        resident_->kill();
        resident_->waitForFinished();
        resident_.reset();
        textbox_.reset();
    }

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(QPoint(), kOutput));
        if (on_sway()) {
            process_events_until([] { return !sway_focused_window().isEmpty(); });
            target_ = sway_focused_window();
            ASSERT_FALSE(target_.isEmpty());
        }
        ASSERT_TRUE(target_has_focus()) << "the text window has no focus to begin with";
        overlay_ = std::make_unique<OverlayWindow>();
        overlay_->set_self_placing(false);
        overlay_->move(kStart);
        overlay_->show();
        // The first frame goes out from the event loop.
        ASSERT_TRUE(process_events_until([&] { return dot_shows_at(kStart); }))
            << "the pill did not show at " << kStart.x() << "," << kStart.y();
    }
    void TearDown() override {
        overlay_.reset();
        process_events_for(100);
    }

    // The pill's status dot (cyan while ready) is on the screen for a window at `window`.
    bool dot_shows_at(QPoint window, const QString& name = QStringLiteral("wayland-pill")) {
        const QImage shot = screenshot(name);
        const QPoint dot =
            window + QPoint(10 + 20 + OverlayWindow::kDotSize / 2, OverlayWindow::kHeight / 2);
        if (!shot.rect().contains(dot)) {
            return false;
        }
        const QColor seen = shot.pixelColor(dot);
        last_dot_ = seen;
        return test::colour_distance(seen, QColor(Theme::ACCENT_CYAN)) < 40;
    }

    QPoint global(QPoint local) const { return overlay_->pos() + local; }

    // Whether the text window has the keyboard focus: sway names the focused window; on KWin
    // a key pressed (the A) must reach the text window.
    bool target_has_focus() {
        if (on_sway()) {
            return sway_focused_window() == target_;
        }
        textbox_->clear([] { QCoreApplication::processEvents(); });
        inject({"key", "30", "down", "key", "30", "up"});
        return textbox_->wait_for_presses(Qt::Key_A, 1, false,
                                          [] { QCoreApplication::processEvents(); });
    }

    static constexpr QPoint kStart{480, 609};  // the bottom centre, 16 pixels above the edge
    static std::unique_ptr<test::TextboxProcess> textbox_;
    static std::unique_ptr<QProcess> resident_;
    std::unique_ptr<OverlayWindow> overlay_;
    QString target_;
    QColor last_dot_;
};

std::unique_ptr<test::TextboxProcess> OverlayWaylandTest::textbox_;
std::unique_ptr<QProcess> OverlayWaylandTest::resident_;

TEST_F(OverlayWaylandTest, ShowsWhereItIsPutWhileTheTargetKeepsTheFocus) {
    EXPECT_TRUE(target_has_focus()) << "the pill took the focus";
    // Beside and above the pill the text window is untouched: the screen is that of the text
    // window alone, whose colour is the one far from the pill.
    const QImage shot = screenshot(QStringLiteral("wayland-pill-bottom-centre"));
    const QColor window_colour = shot.pixelColor(100, 100);
    for (const QPoint p : {QPoint(kStart.x() - 40, kStart.y() + 50),
                           QPoint(kStart.x() + OverlayWindow::kWidth + 40, kStart.y() + 50),
                           QPoint(640, kStart.y() - 40)}) {
        EXPECT_EQ(shot.pixelColor(p), window_colour) << p.x() << "," << p.y();
    }
    // The window's transparent margin shows the window beneath (darkened a little at most by
    // the shadow).
    EXPECT_LT(test::colour_distance(shot.pixelColor(kStart + QPoint(2, 2)), window_colour), 60);
}

TEST_F(OverlayWaylandTest, ShowsWhereverItIsPutOnTheScreen) {
    const int right = kOutput.width() - OverlayWindow::kWidth;
    const int bottom = kOutput.height() - OverlayWindow::kHeight;
    const int centre_x = right / 2;
    const int centre_y = bottom / 2;
    struct Case {
        const char* where;
        QPoint at;
    };
    // The corners, the middles of the edges and the centre (each its own anchors and margins
    // of the overlay surface), 16 pixels in, and places of no symmetry.
    const Case cases[] = {
        {"top-left", {16, 16}},
        {"top-right", {right - 16, 16}},
        {"bottom-left", {16, bottom - 16}},
        {"bottom-right", {right - 16, bottom - 16}},
        {"top-centre", {centre_x, 16}},
        {"left-middle", {16, centre_y}},
        {"right-middle", {right - 16, centre_y}},
        {"centre", {centre_x, centre_y}},
        {"at-the-corner", {0, 0}},
        {"off-centre", {200, 150}},
        {"near-the-bottom-right", {right - 101, bottom - 57}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        overlay_->move(c.at);
        const QString name = QStringLiteral("pill-at-") + QString::fromLatin1(c.where);
        EXPECT_TRUE(process_events_until([&] { return dot_shows_at(c.at, name); }))
            << "the dot is not at " << c.at.x() << "," << c.at.y() << "; there is "
            << test::describe(last_dot_);
        // The dot's cyan middle is centred where the window's place puts it, to within two
        // pixels (the dot's widget spans 30 to 43 across and 40 to 53 down the window).
        const QImage shot = screenshot(name);
        const QPointF expected = QPointF(c.at) + QPointF(36.5, 46.5);
        double sum_x = 0;
        double sum_y = 0;
        int count = 0;
        for (int y = int(expected.y()) - 15; y <= int(expected.y()) + 15; ++y) {
            for (int x = int(expected.x()) - 15; x <= int(expected.x()) + 15; ++x) {
                if (shot.rect().contains(x, y) &&
                    test::colour_distance(shot.pixelColor(x, y), QColor(Theme::ACCENT_CYAN)) < 40) {
                    sum_x += x;
                    sum_y += y;
                    ++count;
                }
            }
        }
        ASSERT_GT(count, 20) << "no dot near its place";
        EXPECT_NEAR(sum_x / count, expected.x(), 2.0);
        EXPECT_NEAR(sum_y / count, expected.y(), 2.0);
    }
}

TEST_F(OverlayWaylandTest, PressesBesideThePillsShapeReachTheWindowBeneath) {
    const QRect pill = overlay_->pill_rect();
    ASSERT_GT(pill.left(), 2);
    struct Case {
        const char* where;
        QPoint local;
    };
    const Case beside[] = {
        {"the window's margin", QPoint(2, 2)},
        {"below the pill", QPoint(pill.center().x(), pill.bottom() + 4)},
        {"the pill's rounded corner", pill.topLeft() + QPoint(2, 2)},
        {"the pill's other rounded corner", pill.bottomRight() - QPoint(2, 2)},
    };
    for (const Case& c : beside) {
        SCOPED_TRACE(c.where);
        const std::size_t before = textbox_->mouse_presses().size();
        const QPoint at = global(c.local);
        click_at(at);
        ASSERT_TRUE(textbox_->wait_for_mouse_presses_beyond(before, [] {
            QCoreApplication::processEvents();
        })) << "the press did not reach the window beneath";
        const auto press = textbox_->mouse_presses().back();
        EXPECT_EQ(QPoint(press.x, press.y), at);  // the text window fills the output
    }
    EXPECT_TRUE(target_has_focus());

    // On the pill itself the press is the pill's: the window beneath gets none.
    const Case on_pill[] = {
        {"the pill's centre", pill.center()},
        {"the pill's left end, beside its corner", QPoint(pill.left() + 1, pill.center().y())},
        {"the pill's top edge", QPoint(pill.center().x(), pill.top() + 1)},
    };
    for (const Case& c : on_pill) {
        SCOPED_TRACE(c.where);
        const std::size_t before = textbox_->mouse_presses().size();
        click_at(global(c.local));
        process_events_for(300);
        EXPECT_EQ(textbox_->mouse_presses().size(), before) << "the press went through the pill";
    }
    EXPECT_EQ(overlay_->pos(), kStart) << "a click without a move moved the pill";
    EXPECT_TRUE(target_has_focus()) << "a press on the pill took the focus";
}

TEST_F(OverlayWaylandTest, ADragMovesThePillWhichStaysWhereItWasDropped) {
    QSignalSpy dragged(overlay_.get(), &OverlayWindow::dragged);
    const std::size_t presses = textbox_->mouse_presses().size();
    drag_by(global(overlay_->pill_rect().center()), QPoint(-300, -200));
    const QPoint dropped = kStart + QPoint(-300, -200);
    EXPECT_TRUE(process_events_until([&] { return overlay_->pos() == dropped; }))
        << "the pill is at " << overlay_->x() << "," << overlay_->y();
    EXPECT_GT(dragged.count(), 0);
    EXPECT_EQ(textbox_->mouse_presses().size(), presses) << "the drag reached the window beneath";
    EXPECT_TRUE(process_events_until([&] {
        return dot_shows_at(dropped, QStringLiteral("wayland-pill-dropped"));
    })) << "the pill is not on the screen where it was dropped; the dot's place shows "
        << test::describe(last_dot_);
    EXPECT_FALSE(dot_shows_at(kStart)) << "the pill is still shown at its old place";
    EXPECT_TRUE(target_has_focus()) << "the drag took the focus";

    // Hidden and shown again, it comes back where it was dropped.
    overlay_->hide();
    process_events_for(200);
    overlay_->show();
    EXPECT_EQ(overlay_->pos(), dropped);
    EXPECT_TRUE(process_events_until(
        [&] { return dot_shows_at(dropped, QStringLiteral("wayland-pill-shown-again")); }));

    // A second drag starts from there.
    drag_by(global(overlay_->pill_rect().center()), QPoint(100, 50));
    EXPECT_TRUE(process_events_until([&] { return overlay_->pos() == dropped + QPoint(100, 50); }))
        << "the pill is at " << overlay_->x() << "," << overlay_->y();
}

TEST_F(OverlayWaylandTest, ADragPastTheEdgesKeepsThePillOnTheScreen) {
    struct Case {
        const char* where;
        QPoint by;
        QPoint expected;
    };
    const Case cases[] = {
        {"bottom left", QPoint(-900, 400), QPoint(0, kOutput.height() - OverlayWindow::kHeight)},
        {"top right", QPoint(2000, -1500), QPoint(kOutput.width() - OverlayWindow::kWidth, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        drag_by(global(overlay_->pill_rect().center()), c.by);
        EXPECT_TRUE(process_events_until([&] { return overlay_->pos() == c.expected; }))
            << "the pill is at " << overlay_->x() << "," << overlay_->y();
        EXPECT_TRUE(process_events_until([&] {
            return dot_shows_at(c.expected, QStringLiteral("wayland-pill-") +
                                                QString::fromLatin1(c.where).replace(' ', '-'));
        })) << "the pill is not on the screen at the edge";
    }

    // Held at the left edge, the pill follows the pointer back at once.
    const QPoint from = global(overlay_->pill_rect().center());
    inject({"move",
            QString::number(from.x()),
            QString::number(from.y()),
            "sleep",
            "30",
            "down",
            "by",
            "-400",
            "0",
            "by",
            "-400",
            "0",
            "by",
            "-400",
            "0",
            "by",
            "100",
            "0",
            "sleep",
            "30",
            "up"});
    EXPECT_TRUE(process_events_until([&] { return overlay_->pos() == QPoint(100, 0); }))
        << "the pill is at " << overlay_->x() << "," << overlay_->y();
}

}  // namespace
}  // namespace parlomi
