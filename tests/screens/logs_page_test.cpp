// The Logs page as a person uses it: it opens on the newest line with the start of every line
// (time and level) in sight; Copy puts the lines shown on the clipboard (read back by another
// program on the test desktop); Open log folder asks the desktop's opener (xdg-open, here with
// a mimeapps.list whose folder handler is a stub that writes down what it was given) to show
// the log folder; where nothing can open it (the offscreen platform), the page says so.

#include "screens_test_support.h"

#include "event_wait.h"
#include "glass_button.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace parlomi {
namespace {

using test::find;
using test::process_events_until;

using LogsPageTest = test::ScreensTest;

void fill_log(UIBridge& bridge, int lines) {
    for (int i = 0; i < lines; ++i) {
        bridge.append_log(QStringLiteral("2026-12-19 12:%1:00.123 - INFO - line %2 ")
                              .arg(i % 60, 2, 10, QLatin1Char('0'))
                              .arg(i) +
                          QString(180, QLatin1Char('x')));
    }
    bridge.append_log(QStringLiteral("2026-12-19 13:00:00.000 - WARNING - the newest line"));
}

// The environment variable `name` set to `value` while it lives, then as it was.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QString& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = std::string(old);
        }
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(LogsPageTest, OpensOnTheNewestLineWithTheStartOfEveryLineInSight) {
    fill_log(*bridge, 300);
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        bridge->setSetting(QStringLiteral("ui_scale"), scale);
        SettingsWindow* window = open_settings(QStringLiteral("logs"));
        ASSERT_NE(window, nullptr);
        settle();
        auto* view = find<QPlainTextEdit>(window, "logView");
        ASSERT_NE(view, nullptr);
        auto* scroll = find<QScrollArea>(window, "scroll_logs");
        EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "the log scrolls sideways";
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0) << "the page is scrolled sideways";
        EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
        // The newest line is on show, and the view's left edge is the lines' start.
        const QTextBlock last = view->document()->lastBlock();
        EXPECT_EQ(last.text(),
                  QStringLiteral("2026-12-19 13:00:00.000 - WARNING - the newest line"));
        const QRect last_line = view->cursorRect(QTextCursor(last));
        EXPECT_TRUE(view->viewport()->rect().contains(last_line.center()))
            << last_line.x() << "," << last_line.y();
        EXPECT_LT(last_line.left(), scale * 12) << "the line starts off the view's left edge";
        const QRect view_in_window(view->viewport()->mapTo(window, QPoint(0, 0)),
                                   view->viewport()->size());
        EXPECT_TRUE(window->rect().contains(view_in_window.topLeft()))
            << "the view's left edge is not in the window";
        window->close();
    }
}

TEST_F(LogsPageTest, CopyPutsTheLinesShownOnTheClipboard) {
    fill_log(*bridge, 40);
    SettingsWindow* window = open_settings(QStringLiteral("logs"));
    ASSERT_NE(window, nullptr);
    settle();
    auto* view = find<QPlainTextEdit>(window, "logView");
    auto* copy = find<GlassButton>(window, "logsCopy");
    ASSERT_TRUE(view && copy);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    test::bring_into_view(copy);
    QTest::mouseClick(copy, Qt::LeftButton, Qt::NoModifier, copy->rect().center());
    const QString shown = view->toPlainText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("the newest line")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    EXPECT_EQ(find<QLabel>(window, "logsNote")->text(),
              QStringLiteral("The log is on the clipboard."));
    if (test::test_platform() == QLatin1String("xcb")) {
        // What another program gets from the clipboard (this process has to answer it).
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-o"});
        ASSERT_TRUE(
            process_events_until([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), shown);
    }
}

TEST_F(LogsPageTest, OpenLogFolderHasTheDesktopShowTheLogFolder) {
    // A desktop of the test's own: xdg-open finds the folder handler through mimeapps.list.
    const QString desk = QString::fromStdString((world.folder.path() / "desktop").string());
    const QString apps = desk + QStringLiteral("/data/applications");
    ASSERT_TRUE(QDir().mkpath(apps));
    ASSERT_TRUE(QDir().mkpath(desk + QStringLiteral("/config")));
    const QString record = desk + QStringLiteral("/opened.txt");
    const QString stub = desk + QStringLiteral("/folder-opener");
    {
        std::ofstream(stub.toStdString())
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.toStdString() << "'\n";
        std::filesystem::permissions(stub.toStdString(), std::filesystem::perms::owner_all);
        std::ofstream(apps.toStdString() + "/test-folder-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test folder opener\nExec="
            << stub.toStdString() << " %f\nMimeType=inode/directory;\n";
        std::ofstream(desk.toStdString() + "/config/mimeapps.list")
            << "[Default Applications]\ninode/directory=test-folder-opener.desktop\n";
    }
    ScopedEnv config_home("XDG_CONFIG_HOME", desk + QStringLiteral("/config"));
    ScopedEnv data_home("XDG_DATA_HOME", desk + QStringLiteral("/data"));
    ScopedEnv data_dirs("XDG_DATA_DIRS", desk + QStringLiteral("/data"));
    ScopedEnv current_desktop("XDG_CURRENT_DESKTOP", QString());
    ScopedEnv session("DESKTOP_SESSION", QString());
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        << "xdg-open is missing (Debian: xdg-utils)";

    const QString logs = QString::fromStdString((world.folder.path() / "logs").string());
    EXPECT_EQ(bridge->logsFolder(), logs);
    SettingsWindow* window = open_settings(QStringLiteral("logs"));
    ASSERT_NE(window, nullptr);
    settle();
    auto* open = find<GlassButton>(window, "logsOpenFolder");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open log folder"));
    EXPECT_TRUE(open->isEnabled());
    test::bring_into_view(open);
    QTest::mouseClick(open, Qt::LeftButton, Qt::NoModifier, open->rect().center());
    EXPECT_TRUE(QFileInfo(logs).isDir()) << "the folder is made for the opener to show";
    auto* note = find<QLabel>(window, "logsNote");
    if (test::test_platform() == QLatin1String("offscreen")) {
        // The offscreen platform opens nothing: the page says so, naming the folder.
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QStringLiteral("No file manager opened the log folder: ") + logs);
        EXPECT_FALSE(QFile::exists(record));
        return;
    }
    ASSERT_TRUE(process_events_until([&] { return QFile::exists(record); }, 10000))
        << "the folder handler was never started";
    process_events_until([] { return false; }, 200);  // its write to end
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()).trimmed(), logs);
    EXPECT_FALSE(note->isVisible());
}

}  // namespace
}  // namespace parlomi
