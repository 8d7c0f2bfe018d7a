// The remote control of the running instance: the command words, what each command asks of the
// dictation cycle (key repeats of a binding ignored), the command channel between two starts,
// and the instructions shown where no global hotkey listens.

#include "remote_control.h"
#include "key_binding_text.h"
#include "remote_command.h"
#include "single_instance.h"
#include "temp_folder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace parlomi {
namespace {

TEST(RemoteCommand, EveryNameLeadsBackToItsCommand) {
    // Written out here in the order of remote_commands(), since the loop pairs the two by index. A
    // new command needs its name at the same position.
    const std::vector<std::string> names{"toggle", "start",       "stop",
                                         "cancel", "hotkey-down", "hotkey-up"};
    // Stops the test on a mismatch, because the loop would otherwise index past the shorter list.
    ASSERT_EQ(remote_commands().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(remote_command_name(remote_commands()[i]), names[i]);
        EXPECT_EQ(remote_command_named(names[i]), remote_commands()[i]);
        EXPECT_FALSE(remote_command_help(remote_commands()[i]).empty());
    }
    // Names match exactly: no other case, no leading dashes, and no partial name such as "hotkey".
    for (const char* other : {"", "Toggle", "--toggle", "activate", "hotkey"}) {
        EXPECT_FALSE(remote_command_named(other).has_value()) << other;
    }
}

// What the remote control asked of the cycle, one letter per request.
std::string requests_for(const std::vector<RemoteCommand>& commands, bool suspend_after = false,
                         std::size_t suspend_at = 0) {
    // A new object for each call, so a key left held by one command list cannot affect the next.
    RemoteControl remote;
    std::string asked;
    QObject::connect(&remote, &RemoteControl::toggle_requested, [&] { asked += 'T'; });
    QObject::connect(&remote, &RemoteControl::start_requested, [&] { asked += 'S'; });
    QObject::connect(&remote, &RemoteControl::stop_requested, [&] { asked += 'P'; });
    QObject::connect(&remote, &RemoteControl::cancel_requested, [&] { asked += 'C'; });
    QObject::connect(&remote, &RemoteControl::hotkey_pressed, [&] { asked += 'd'; });
    QObject::connect(&remote, &RemoteControl::hotkey_released, [&] { asked += 'u'; });
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // Suspends just before the command at this index: 0 is before the first command, 1 lies
        // between a press and its release.
        if (suspend_after && i == suspend_at) {
            remote.set_hotkey_enabled(false);
        }
        remote.handle(commands[i]);
    }
    return asked;
}

// Compares the requests as a string, so their order counts too. For down, down, down, up only the
// first press finds the key free and gives "d"; the two repeats are dropped and the release gives
// "u". For up, down, up, up the first and last releases have no held key to end, which again
// leaves "du".
TEST(RemoteControl, KeyRepeatsAndStrayReleasesAskNothing) {
    using C = RemoteCommand;
    struct Case {
        const char* what;
        std::vector<C> commands;
        std::string expected;
    };
    const Case cases[] = {
        {"each command once", {C::Toggle, C::Start, C::Stop, C::Cancel}, "TSPC"},
        {"press and release", {C::HotkeyDown, C::HotkeyUp}, "du"},
        {"a held key repeats its press binding",
         {C::HotkeyDown, C::HotkeyDown, C::HotkeyDown, C::HotkeyUp},
         "du"},
        {"a release without a press", {C::HotkeyUp, C::HotkeyDown, C::HotkeyUp, C::HotkeyUp}, "du"},
        {"two presses in a row", {C::HotkeyDown, C::HotkeyUp, C::HotkeyDown, C::HotkeyUp}, "dudu"},
        {"toggles are never filtered", {C::Toggle, C::Toggle, C::Toggle}, "TTT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(requests_for(c.commands), c.expected);
    }
}

// Suspending filters only new presses. The toggle in the first list still comes through as "T",
// since it is not tied to a held key.
TEST(RemoteControl, SuspendedHotkeysIgnorePressesButEndAHeldOne) {
    using C = RemoteCommand;
    // Suspended before the press: nothing. Suspended while held: the release still ends it.
    EXPECT_EQ(requests_for({C::HotkeyDown, C::HotkeyUp, C::Toggle}, true, 0), "T");
    EXPECT_EQ(requests_for({C::HotkeyDown, C::HotkeyUp}, true, 1), "du");
}

// Points the command channel at a folder and display name of the test's own, so that it stays
// apart from an instance running in the user's session. The variables must be set before a
// SingleInstance is made or a command is sent.
class CommandChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        // A runtime folder as the session makes it: only its user may enter it.
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        ::setenv("DISPLAY", ":remote-control-test", 1);
    }
    test::TempFolder runtime_;
};

// Sends `command` from another thread (as a second start would) while this one runs the
// instance's event loop; the sender's result and error.
std::pair<bool, QString> send_while_serving(RemoteCommand command) {
    // send_command() keeps its thread until it has a result. Called directly here, it would keep
    // the event loop from running and the instance from handling the command.
    auto sent = std::async(std::launch::async, [command] {
        QString error;
        const bool ok = SingleInstance::send_command(command, error);
        return std::make_pair(ok, error);
    });
    QElapsedTimer timer;
    timer.start();
    // A wait of zero only polls, so control returns to the event loop at once. After 10 s the loop
    // stops serving, and get() then waits for the sender to finish.
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return sent.get();
}

TEST_F(CommandChannel, CommandsReachTheRunningInstanceInOrder) {
    SingleInstance running;
    // Claimed before anything is sent; without a claimed instance a command fails, as the next
    // test shows.
    ASSERT_EQ(running.claim(), SingleInstance::Claim::Claimed);
    std::vector<RemoteCommand> received;
    QObject::connect(&running, &SingleInstance::command_received,
                     [&](RemoteCommand command) { received.push_back(command); });
    // The press is sent twice on purpose: the channel passes repeats on unfiltered, and dropping
    // them is left to RemoteControl.
    const std::vector<RemoteCommand> sent{RemoteCommand::HotkeyDown, RemoteCommand::HotkeyDown,
                                          RemoteCommand::HotkeyUp, RemoteCommand::Cancel};
    for (RemoteCommand command : sent) {
        // Each send is finished before the next begins, so the order received depends on the
        // channel and not on racing threads.
        const auto [ok, error] = send_while_serving(command);
        EXPECT_TRUE(ok) << error.toStdString();
    }
    // No events are processed after the last send, so a command must already have been handed over
    // by the time its sender gets its result.
    EXPECT_EQ(received, sent);
}

TEST_F(CommandChannel, NoRunningInstanceIsReportedAsSuch) {
    QString error;
    // Needs no event loop, since nobody has claimed the instance and the fixture's runtime folder
    // is new for this test.
    EXPECT_FALSE(SingleInstance::send_command(RemoteCommand::Toggle, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Parlomi is not running"))) << error.toStdString();
}

TEST(KeyBindingText, SwayKeyNames) {
    // An empty result means that the hotkey has no Sway name. One unknown part is enough:
    // "ctrl+nosuchkey" gives nothing rather than a bare "Ctrl". Alt and Win become Mod1 and Mod4,
    // and a letter stays in lower case while function keys get a capital F.
    const std::pair<const char*, const char*> cases[] = {
        {"f8", "F8"},
        {"F12", "F12"},
        {"ctrl+alt+r", "Ctrl+Mod1+r"},
        {"shift+win+space", "Shift+Mod4+space"},
        {"caps lock", "Caps_Lock"},
        {"ctrl+page down", "Ctrl+Next"},
        {"f25", ""},
        {"ctrl+nosuchkey", ""},
    };
    for (const auto& [hotkey, expected] : cases) {
        EXPECT_EQ(sway_key_name(QString::fromLatin1(hotkey)), QString::fromLatin1(expected))
            << hotkey;
    }
}

TEST(KeyBindingText, TheCommandLinesToBindForEachKindOfDesktop) {
    const QString compositor =
        key_binding_text(BindingPlace::CompositorConfig, QStringLiteral("/usr/bin/parlomi"),
                         QStringLiteral("ctrl+f9"));
    // The line breaks around the text make it match a whole line, so the binding can be copied as
    // it stands. Press and release need a line each, and the release line comes last with nothing
    // after it.
    EXPECT_TRUE(compositor.contains(
        QStringLiteral("\nbindsym Ctrl+F9 exec /usr/bin/parlomi --hotkey-down\n")))
        << compositor.toStdString();
    EXPECT_TRUE(compositor.endsWith(
        QStringLiteral("\nbindsym --release Ctrl+F9 exec /usr/bin/parlomi --hotkey-up")))
        << compositor.toStdString();

    // The path contains a space, so the command must come out in quotes or a shell would split it
    // in two.
    const QString settings =
        key_binding_text(BindingPlace::DesktopSettings, QStringLiteral("/opt/my apps/parlomi"),
                         QStringLiteral("f8"));
    // Here a single --toggle command takes the place of the press and release pair.
    EXPECT_TRUE(settings.endsWith(QStringLiteral("\n'/opt/my apps/parlomi' --toggle")))
        << settings.toStdString();
    EXPECT_FALSE(settings.contains(QStringLiteral("bindsym")));
}

}  // namespace
}  // namespace parlomi
