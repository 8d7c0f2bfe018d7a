// KDE's shortcut service (org.kde.kglobalaccel) as the hotkey of a Plasma session without the
// portal's GlobalShortcuts: registration, press and release, a key held by another action
// (kglobalaccel_fake/with-kglobalaccel.sh).

#include "kglobalaccel_keyboard_hook.h"

#include "platform_error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace parlomi::platform::wayland {
namespace {

// Blocks until the fake has answered, so its state has changed by the time the next line runs. The
// signals it sends out still need the event loop to run before handlers see them, hence
// pump_until.
QDBusMessage control(const QString& method, int key) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/parlomi/test"),
        QStringLiteral("parlomi.test.Control"), method);
    call << key;
    return QDBusConnection::sessionBus().call(call);
}

template <typename Done>
bool pump_until(Done done, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a condition met by the last batch of events counts even
    // if the time is up.
    return done();
}

TEST(KGlobalAccelKeyboardHook, QtKeyCodes) {
    EXPECT_EQ(KGlobalAccelKeyboardHook::qt_key_code("f8"), int(Qt::Key_F8));
    // The code is one integer holding modifiers and key together, which is the form the service
    // takes and the fake uses to index its holders.
    EXPECT_EQ(KGlobalAccelKeyboardHook::qt_key_code("ctrl+alt+r"),
              (Qt::CTRL | Qt::ALT | Qt::Key_R).toCombined());
    EXPECT_EQ(KGlobalAccelKeyboardHook::qt_key_code("win+shift+9"),
              (Qt::META | Qt::SHIFT | Qt::Key_9).toCombined());
    EXPECT_EQ(KGlobalAccelKeyboardHook::qt_key_code("page down"), int(Qt::Key_PageDown));
    EXPECT_THROW(KGlobalAccelKeyboardHook::qt_key_code("ctrl+nosuchkey"), Error);
}

TEST(KGlobalAccelKeyboardHook, PressAndReleaseOfTheRegisteredKey) {
    ASSERT_TRUE(KGlobalAccelKeyboardHook::available());
    KGlobalAccelKeyboardHook hook;
    int presses = 0;
    int releases = 0;
    const int key = (Qt::CTRL | Qt::Key_F9).toCombined();
    const auto id = hook.register_hotkey(
        "ctrl+f9", [&] { ++presses; }, [&] { ++releases; });
    // Holder answers with the action's name, or an empty string if nobody has the key.
    EXPECT_FALSE(control(QStringLiteral("Holder"), key).arguments().value(0).toString().isEmpty());

    control(QStringLiteral("Press"), key);
    control(QStringLiteral("Press"), key);  // held: the desktop's repeat
    control(QStringLiteral("Release"), key);
    // The release is sent last and messages from one sender arrive in order, so once it is counted
    // both presses have been delivered too. The fake sends two press signals; the hook must report
    // one.
    ASSERT_TRUE(pump_until([&] { return releases == 1; }));
    EXPECT_EQ(presses, 1);

    hook.unregister_hotkey(id);
    // The fake frees a key only in setInactive, so an empty holder shows that unregistering
    // reached the service.
    EXPECT_TRUE(control(QStringLiteral("Holder"), key).arguments().value(0).toString().isEmpty());
    EXPECT_THROW(hook.unregister_hotkey(id), Error);
}

TEST(KGlobalAccelKeyboardHook, AKeyHeldElsewhereIsRefusedWithAReason) {
    KGlobalAccelKeyboardHook hook;
    // Has to come before the registration: the key then belongs to another component, and
    // setShortcut answers with an empty list.
    control(QStringLiteral("Take"), int(Qt::Key_F7));
    try {
        hook.register_hotkey("f7", [] {});
        FAIL() << "registered a key another action holds";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("did not give Parlomi the key"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace parlomi::platform::wayland

int main(int argc, char** argv) {
    // The application object has to exist before the tests run and outlive them, since pump_until
    // processes its events.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
