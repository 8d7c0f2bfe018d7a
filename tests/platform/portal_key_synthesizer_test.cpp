// Keys through the desktop portal's RemoteDesktop: one session for every call, keysyms for
// typed text (newline and tab as Return and Tab), combinations as presses then releases in the
// reverse order; through the real portal frontend with a stand-in backend.

#include "portal_key_synthesizer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace parlomi::platform::wayland {
namespace {

QVariant control(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.desktop.parlomirdp"),
        QStringLiteral("/parlomi/test"), QStringLiteral("parlomi.test.Control"), method);
    return QDBusConnection::sessionBus().call(call).arguments().value(0);
}

TEST(PortalKeySynthesizer, OneSessionKeysymsInOrderFromAWorkerThread) {
    ASSERT_GE(PortalKeySynthesizer::portal_version(), 1u);
    // The injector runs on a worker thread while the main thread runs the event loop.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        PortalKeySynthesizer keys;
        keys.type_text("a\u00e9\n\t\x01", std::chrono::microseconds(0));
        PortalKeySynthesizer().send_combination("ctrl+v");
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    worker.join();
    const QStringList expected{
        "+97",    "-97",                       // a
        "+233",   "-233",                      // e acute (Latin-1 keysym)
        "+65293", "-65293",                    // Return
        "+65289", "-65289",                    // Tab; the control character is skipped
        "+65507", "+118",   "-118", "-65507",  // Control_L down, v, Control_L up
    };
    EXPECT_EQ(control(QStringLiteral("Keysyms")).toStringList(), expected);
    EXPECT_EQ(control(QStringLiteral("Starts")).toInt(), 1);
}

}  // namespace
}  // namespace parlomi::platform::wayland

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
