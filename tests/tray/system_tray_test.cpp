// The tray icon in a real notification area: an X display with a tray host, the icon drawn
// there, its menu opened and chosen with real pointer events.

#include "system_tray.h"
#include "temp_folder.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {
namespace {

// Shows a tray icon in a real X session and checks what a user would see and set off: the pixels
// in the notification area, the menu entries, the tooltip, and the signals caused by pointer
// clicks. One QApplication, created before the first test and destroyed after the last, serves
// them all. The fixture prepares a working folder with the icon file, builds the tray object, and
// lets a test start once the icon is embedded. Clicks come from an external xdotool process, so
// their effects arrive later through the event loop and the tests poll for them.
class QtApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set first.
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    // QApplication keeps references to argc and argv rather than copies, so they live as members.
    // Being declared before app_, they also outlast it.
    int argc_ = 1;
    char name_[16] = "parlomi-tray";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// Registered during static initialisation, before tests run. GoogleTest takes ownership of the
// environment, and the variable exists just to make the call happen.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// Processes events until `done` holds or `ms` pass; returns the last value of `done`.
bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so an already true one returns at once, and
    // after the last wait it gets one more chance.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // qWait runs the event loop while it waits. A plain sleep would keep X events and signals
        // from being delivered, and the condition could not change.
        QTest::qWait(20);
    }
    return true;
}

// Blocks until the tool exits; a tool that cannot be started also gives a non-zero result.
// ASSERT_EQ returns from this helper alone, so the calling test carries on with the failure
// recorded.
void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0)
        << args.join(' ').toStdString();
}

// Takes screen coordinates and an X button number: 1 is left, 3 is right. Move and click share one
// command, so the click lands where the move ended.
void click_at(QPoint global, int button) {
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
             QStringLiteral("click"), QString::number(button)});
}

// Compares channel by channel, limits included, and ignores alpha. With tolerance 12, (0x1a, 0x1a,
// 0x20) is near (0x16, 0x16, 0x1e), the differences being 4, 4 and 2.
bool near(QRgb pixel, QRgb colour, int tolerance) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

int count_pixels(const QImage& image, const std::function<bool(QRgb)>& match) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += match(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

void save_artifact(const QImage& image, const QString& name) {
    QDir().mkpath(QStringLiteral(PARLOMI_TRAY_ARTIFACTS));
    const QString path = QStringLiteral(PARLOMI_TRAY_ARTIFACTS "/") + name;
    image.save(path);
    std::cout << "saved " << path.toStdString() << std::endl;
}

// The application folder: the working folder holds assets/icon.ico, as the launcher arranges.
class SystemTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_dir_ = QDir::currentPath();
        QDir(QString::fromStdString(app_dir_.path().string())).mkpath(QStringLiteral("assets"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PARLOMI_ASSETS_DIR "/icon.ico"),
                                QString::fromStdString((app_dir_ / "assets/icon.ico").string())));
        // The icon is found through a path relative to the working folder, so this must come
        // before the SystemTray is constructed.
        QDir::setCurrent(QString::fromStdString(app_dir_.path().string()));
        tray_ = std::make_unique<SystemTray>();
        ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "no tray host on this display";
        // Until the tray host has embedded the icon, Qt reports its bare window at the origin.
        ASSERT_TRUE(wait_until([this] {
            const QRect area = tray_->geometry();
            return !area.isEmpty() && area.topLeft() != QPoint(0, 0);
        })) << "the icon was not embedded in the tray";
    }
    void TearDown() override {
        // The tray goes first, then the process leaves the temporary folder, which is destroyed
        // later with the fixture's members.
        tray_.reset();
        QDir::setCurrent(previous_dir_);
    }

    // Records emissions from its construction onward, so it has to exist before the click under
    // test.
    struct Spies {
        explicit Spies(SystemTray& tray)
            : settings(&tray, &SystemTray::settings_requested),
              transcribe(&tray, &SystemTray::transcribe_file_requested),
              quit(&tray, &SystemTray::quit_requested),
              activated(&tray, &QSystemTrayIcon::activated) {}
        // The order settings, transcribe, quit must match MenuChoice::expected.
        std::vector<int> counts() const {
            return {static_cast<int>(settings.count()), static_cast<int>(transcribe.count()),
                    static_cast<int>(quit.count())};
        }
        QSignalSpy settings;
        QSignalSpy transcribe;
        QSignalSpy quit;
        QSignalSpy activated;
    };

    QPoint icon_centre() const { return tray_->geometry().center(); }

    QString previous_dir_;
    test::TempFolder app_dir_;
    std::unique_ptr<SystemTray> tray_;
};

TEST_F(SystemTrayTest, ShowsTheIconInTheTray) {
    EXPECT_TRUE(tray_->isVisible());
    EXPECT_FALSE(tray_->icon().isNull());
    EXPECT_EQ(tray_->toolTip(), QStringLiteral("Parlomi (Ready) - Press F8 to Record"));

    // The icon as the screen shows it: the tray host's pixels at the icon's place carry the
    // icon's cyan and purple, and its dark tile.
    QTest::qWait(200);  // let the tray host paint the embedded window
    const QRect area = tray_->geometry();
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    save_artifact(shot, QStringLiteral("tray-icon.png"));
    // Accepts cyan and purple but not white or grey. Cyan (0, 242, 255) passes because 255 exceeds
    // 0 + 60 and 121 + 60; white fails because 255 does not exceed 255 + 60.
    const int bluish = count_pixels(shot, [](QRgb p) {
        return qBlue(p) > 180 && qBlue(p) > qRed(p) + 60 && qBlue(p) > qGreen(p) / 2 + 60;
    });
    const int tile = count_pixels(shot, [](QRgb p) { return near(p, qRgb(0x16, 0x16, 0x1e), 12); });
    EXPECT_GE(bluish, 20) << "no microphone colours where the icon is";
    EXPECT_GE(tile, 20) << "no dark tile where the icon is";
}

TEST_F(SystemTrayTest, MenuHoldsThreeCommandsWithASeparatorBeforeQuit) {
    std::vector<std::string> items;
    // Separators are written as "---" so that their position is compared along with the texts.
    for (const QAction* action : tray_->menu->actions()) {
        items.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"Settings", "Transcribe Audio File...", "---",
                                               "Quit Parlomi"}));
    EXPECT_EQ(tray_->contextMenu(), tray_->menu.data());
}

// `name` becomes the test's suffix, so it must be alphanumeric; `label` must equal the action's
// text exactly.
struct MenuChoice {
    const char* name;
    const char* label;
    std::vector<int> expected;  // settings, transcribe, quit
};

class SystemTrayMenuTest : public SystemTrayTest,
                           public ::testing::WithParamInterface<MenuChoice> {};

TEST_P(SystemTrayMenuTest, ChoosingACommandEmitsOnlyItsSignal) {
    Spies spies(*tray_);
    click_at(icon_centre(), 3);
    ASSERT_TRUE(wait_until([this] { return tray_->menu->isVisible(); }))
        << "a right click on the icon did not open the menu";

    QAction* chosen = nullptr;
    for (QAction* action : tray_->menu->actions()) {
        if (action->text() == QLatin1String(GetParam().label)) {
            chosen = action;
        }
    }
    ASSERT_NE(chosen, nullptr);
    // actionGeometry is relative to the menu, while the pointer needs screen coordinates.
    click_at(tray_->menu->mapToGlobal(tray_->menu->actionGeometry(chosen).center()), 1);

    ASSERT_TRUE(wait_until([&] { return !tray_->menu->isVisible(); }));
    QTest::qWait(100);  // a second emission would have arrived by now
    EXPECT_EQ(spies.counts(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, SystemTrayMenuTest,
                         ::testing::Values(MenuChoice{"Settings", "Settings", {1, 0, 0}},
                                           MenuChoice{
                                               "Transcribe", "Transcribe Audio File...", {0, 1, 0}},
                                           MenuChoice{"Quit", "Quit Parlomi", {0, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Waiting for `activated` first proves that the click arrived, so the zero counts below mean
// silence rather than a missed click.
TEST_F(SystemTrayTest, ALeftClickOnTheIconAsksForTheHomeViewOnly) {
    Spies spies(*tray_);
    QSignalSpy home(tray_.get(), &SystemTray::home_requested);
    click_at(icon_centre(), 1);
    ASSERT_TRUE(wait_until([&] { return spies.activated.count() > 0; }))
        << "the click did not reach the icon";
    QTest::qWait(100);
    EXPECT_EQ(home.count(), 1);
    EXPECT_EQ(spies.counts(), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(tray_->menu->isVisible());
}

TEST_F(SystemTrayTest, TheTooltipNamesTheStatusAndTheHotkeySet) {
    tray_->show_state(QStringLiteral("Recording"), QStringLiteral("Ctrl + Alt + R"));
    EXPECT_EQ(tray_->toolTip(), QStringLiteral("Parlomi (Recording) - Press Ctrl + Alt + R to Record"));
}

TEST_F(SystemTrayTest, WithoutAHotkeyTheTooltipNamesTheCommandToBind) {
    tray_->show_state_without_hotkey(QStringLiteral("Ready"),
                                     QStringLiteral("/usr/bin/parlomi --toggle"));
    EXPECT_EQ(tray_->toolTip(),
              QStringLiteral(
                  "Parlomi (Ready) - No hotkey on this desktop: bind a key to /usr/bin/parlomi "
                  "--toggle"));
    EXPECT_FALSE(tray_->toolTip().contains(QStringLiteral("Press")));
}

TEST_F(SystemTrayTest, MenuIsDarkWithTheHighlightedCommandInCyan) {
    tray_->menu->popup(QPoint(200, 200));
    ASSERT_TRUE(wait_until([this] { return tray_->menu->isVisible(); }));
    tray_->menu->setActiveAction(tray_->action_transcribe);
    QTest::qWait(50);
    // grab renders the widget itself instead of copying the screen, so windows lying above the
    // menu cannot spoil the picture.
    const QImage menu = tray_->menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    tray_->menu->hide();
    save_artifact(menu, QStringLiteral("tray-menu.png"));

    const QRect highlighted = tray_->menu->actionGeometry(tray_->action_transcribe);
    const QRect plain = tray_->menu->actionGeometry(tray_->action_settings);
    const auto cyan = [](QRgb p) { return near(p, qRgb(0x00, 0xf2, 0xff), 8); };
    const auto dark = [](QRgb p) { return near(p, qRgb(0x1a, 0x1a, 0x20), 8); };
    // More than half the area is enough, since the text covers part of the row.
    EXPECT_GT(count_pixels(menu.copy(highlighted), cyan),
              highlighted.width() * highlighted.height() / 2);
    EXPECT_EQ(count_pixels(menu.copy(plain), cyan), 0);
    EXPECT_GT(count_pixels(menu.copy(plain), dark), plain.width() * plain.height() / 2);
}

TEST(SystemTrayWithoutIconFile, GoesOnWithAnEmptyIcon) {
    test::TempFolder empty_app_dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(empty_app_dir.path().string()));
    SystemTray tray;
    // The empty folder matters just while the constructor looks for the icon, so the old one is
    // restored before the checks.
    QDir::setCurrent(previous);
    EXPECT_TRUE(tray.icon().pixmap(32).isNull());
    EXPECT_TRUE(tray.isVisible());
    // Three commands and the separator.
    EXPECT_EQ(tray.menu->actions().size(), 4);
}

}  // namespace
}  // namespace parlomi
