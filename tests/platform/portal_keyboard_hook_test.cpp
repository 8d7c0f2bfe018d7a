// The desktop portal's global shortcuts (press and release) through the real portal frontend
// with a stand-in backend on a private session bus (portal_fake/with-portal.sh).

#include "portal_keyboard_hook.h"

#include "platform_error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>

namespace parlomi::platform::wayland {
namespace {

QDBusMessage control(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.desktop.parlomi"),
        QStringLiteral("/parlomi/test"), QStringLiteral("parlomi.test.Control"), method);
    return QDBusConnection::sessionBus().call(call);
}

template <typename Done>
bool pump_until(Done done, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a condition met during the last slice counts even when
    // the time has run out.
    return done();
}

TEST(PortalKeyboardHook, TriggersInTheDesktopsShortcutForm) {
    // Modifiers become upper-case names, with win as LOGO, while the key takes its keysym name:
    // page down becomes Next and r stays lower case.
    const std::pair<const char*, const char*> cases[] = {
        {"f8", "F8"},
        {"ctrl+alt+r", "CTRL+ALT+r"},
        {"shift+win+space", "SHIFT+LOGO+space"},
        {"ctrl+page down", "CTRL+Next"},
    };
    for (const auto& [hotkey, trigger] : cases) {
        EXPECT_EQ(PortalKeyboardHook::preferred_trigger(hotkey).toStdString(), trigger);
    }
    EXPECT_THROW(PortalKeyboardHook::preferred_trigger("ctrl+nosuchkey"), Error);
}

TEST(PortalKeyboardHook, PressAndReleaseReachTheHandlersOncePerPress) {
    ASSERT_GE(PortalKeyboardHook::portal_version(), 1u);
    PortalKeyboardHook hook;
    int presses = 0;
    int releases = 0;
    const auto id = hook.register_hotkey(
        "ctrl+f9", [&] { ++presses; }, [&] { ++releases; });
    EXPECT_EQ(control(QStringLiteral("LastTrigger")).arguments().value(0).toString(),
              QStringLiteral("CTRL+F9"));

    control(QStringLiteral("Press"));
    ASSERT_TRUE(pump_until([&] { return presses == 1; })) << presses;
    // The desktop repeating a held shortcut: still one press.
    control(QStringLiteral("Press"));
    control(QStringLiteral("Release"));
    ASSERT_TRUE(pump_until([&] { return releases == 1; })) << releases;
    // The repeated press was sent ahead of the release, so once the release has arrived a wrongly
    // counted repeat would show here as 2.
    EXPECT_EQ(presses, 1);
    control(QStringLiteral("Release"));  // a stray release
    control(QStringLiteral("Press"));
    // This wait also covers the stray release sent before the press, which must leave releases at
    // 1.
    ASSERT_TRUE(pump_until([&] { return presses == 2; })) << presses;
    EXPECT_EQ(releases, 1);

    hook.unregister_hotkey(id);
    control(QStringLiteral("Release"));
    control(QStringLiteral("Press"));
    // The condition is never true, so events are processed for the full 300 ms and a callback that
    // should not come has time to show up.
    pump_until([] { return false; }, 300);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(releases, 1);
    EXPECT_THROW(hook.unregister_hotkey(id), Error);
}

}  // namespace
}  // namespace parlomi::platform::wayland

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
