// KDE Plasma's compositor KWin, headless (tests/harness/with-kwin.sh): what the session is found
// to offer, the data-control clipboard read back by other clients and pasted into a Qt Wayland
// window of another process, and the hotkey registered with the shortcut service that KWin
// itself runs, its key's press and release arriving. Keys come from the test's own client
// through KWin's fake input, as from a keyboard.

#include "kglobalaccel_keyboard_hook.h"
#include "platform.h"
#include "platform_error.h"
#include "textbox_process.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace parlomi::platform {
namespace {

using test::shell;
using test::TextboxProcess;

// Returns the raw bytes a command prints, newlines included, so texts can be compared exactly. A
// command that cannot be started and one that prints nothing both give an empty string.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    ::pclose(pipe);
    return out;
}

// Keys into KWin, as a keyboard would press them: "29 down 47 down 47 up 29 up" is Ctrl+V.
bool keys(const std::string& sequence) {
    // Each number gets the word "key" put before it, while "down" and "up" pass unchanged: "47
    // down 47 up" is appended to the program's path as " key 47 down key 47 up".
    std::string command = PARLOMI_WAYLAND_INJECT_PATH;
    std::string word;
    // The added blank ends the last word like the others, so the loop needs no extra step after
    // it. Doubled blanks yield empty words, which are skipped.
    std::string rest = sequence + " ";
    for (std::size_t at = rest.find(' '); at != std::string::npos; at = rest.find(' ')) {
        word = rest.substr(0, at);
        rest.erase(0, at + 1);
        if (word == "down" || word == "up") {
            command += " " + word;
        } else if (!word.empty()) {
            command += " key " + word;
        }
    }
    return shell(command);
}

// Waits by running the event loop, because the hook's signals reach their handlers through it; a
// plain sleep would leave the counters unchanged. The result is whether the condition holds at the
// end, not whether time was left.
template <typename Done>
bool pump_until(Done done, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

QDBusMessage kglobalaccel(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
        QStringLiteral("org.kde.KGlobalAccel"), method);
    call.setArguments(arguments);
    // Blocks for the reply and throws nothing on failure: an error comes back as a message too, so
    // callers have to check the arguments they read.
    return QDBusConnection::sessionBus().call(call);
}

class KWinSessionTest : public ::testing::Test {
  protected:
    // Runs once for all tests of the suite. The platform variable is set before the text box is
    // started, as a child process takes its environment over at its start.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        // QCoreApplication keeps using argc and argv after its constructor, so they are static and
        // outlive this function.
        static int argc = 1;
        static char name[] = "parlomi-kwin-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        textbox_ = std::make_unique<TextboxProcess>();
    }
    // Reverse order of creation: the text box goes while the application object still exists.
    static void TearDownTestSuite() {
        textbox_.reset();
        app_.reset();
    }
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so without a Wayland session
        // each test ends with this message.
        ASSERT_TRUE(session_facilities().wayland) << "not a Wayland session";
        textbox_->clear();
    }

    static std::unique_ptr<QCoreApplication> app_;
    static std::unique_ptr<TextboxProcess> textbox_;
};

std::unique_ptr<QCoreApplication> KWinSessionTest::app_;
std::unique_ptr<TextboxProcess> KWinSessionTest::textbox_;

TEST_F(KWinSessionTest, TheSessionIsFoundByWhatItOffers) {
    const SessionFacilities& session = session_facilities();
    EXPECT_TRUE(session.layer_shell);
    EXPECT_TRUE(session.native_clipboard);
    EXPECT_EQ(session.hotkey, "KDE global shortcuts");
    // No desktop portal in this session, and KWin has no virtual keyboard for applications.
    EXPECT_EQ(session.text, "X11 keys (X11 windows only) + clipboard");
    EXPECT_EQ(session.key_bindings, KeyBindings::DesktopSettings);
    EXPECT_NE(make_overlay_surface(), nullptr);
}

TEST_F(KWinSessionTest, TheClipboardIsReadBackByOtherClientsAndPasted) {
    auto clipboard = make_native_clipboard();
    const std::string texts[] = {
        "clipboard \u00e9\u2014\u65e5\U0001F600",
        "two\nlines and a\ttab",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        textbox_->clear();
        // The count is taken before the text is set, so that the two wl-paste calls below show up
        // as a difference. With 5 reads before, at least 7 are expected; further readers may raise
        // it more.
        const std::uint64_t reads_before = clipboard->reads();
        clipboard->set_text(text);
        // The -n option keeps wl-paste from adding a newline, which would break the exact
        // comparison.
        EXPECT_EQ(output_of("wl-paste -n"), text);
        EXPECT_EQ(output_of("wl-paste -n -t text/plain"), text);
        EXPECT_GE(clipboard->reads(), reads_before + 2);

        ASSERT_TRUE(keys("29 down 47 down 47 up 29 up"));
        EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
        EXPECT_EQ(output_of("wl-paste -n"), text) << "the paste emptied the clipboard";
    }
}

TEST_F(KWinSessionTest, SavesAndRestoresWhatAnotherClientPutOnTheClipboard) {
    ASSERT_TRUE(shell("printf 'earlier content' | wl-copy"));
    auto clipboard = make_native_clipboard();
    // Saving has to come before set_text, which replaces the other client's content on the
    // clipboard.
    auto earlier = clipboard->save();
    // Asserted rather than expected, because restore dereferences the pointer below.
    ASSERT_NE(earlier, nullptr);
    clipboard->set_text("dictated");
    EXPECT_EQ(output_of("wl-paste -n"), "dictated");
    clipboard->restore(*earlier);
    EXPECT_EQ(output_of("wl-paste -n"), "earlier content");
}

TEST_F(KWinSessionTest, TheHotkeyIsRegisteredWithKWinsShortcutsAndItsKeysArrive) {
    ASSERT_TRUE(wayland::KGlobalAccelKeyboardHook::available());
    KeyboardHook& hook = keyboard_hook();
    struct Case {
        const char* hotkey;
        int qt_key;
        const char* press;
        const char* release;
    };
    // Keys that KWin's own shortcuts leave free (Ctrl+F9 is its Present Windows).
    const Case cases[] = {
        {"f8", Qt::Key_F8, "66 down", "66 up"},
        {"shift+f9", (Qt::SHIFT | Qt::Key_F9).toCombined(), "42 down 67 down", "67 up 42 up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hotkey);
        int presses = 0;
        int releases = 0;
        KeyboardHook::RegistrationId id = 0;
        try {
            id = hook.register_hotkey(
                c.hotkey, [&] { ++presses; }, [&] { ++releases; });
        } catch (const Error& e) {
            FAIL() << e.what();
        }

        // KWin knows the action, under Parlomi's component, and gave it the key.
        const QDBusMessage components = kglobalaccel(QStringLiteral("allComponents"), {});
        bool listed = false;
        for (const QDBusObjectPath& path :
             qdbus_cast<QList<QDBusObjectPath>>(components.arguments().value(0))) {
            // Joined with the earlier result, so a later component in the list cannot undo a
            // match.
            listed = listed || path.path() == QLatin1String("/component/parlomi");
        }
        EXPECT_TRUE(listed) << "no component of Parlomi in KWin's shortcuts";
        const QStringList holder =
            kglobalaccel(QStringLiteral("action"), {c.qt_key}).arguments().value(0).toStringList();
        // Stops the test on a short list, since at(0) below needs an entry to read.
        ASSERT_GE(holder.size(), 2) << "nothing holds the key";
        EXPECT_EQ(holder.at(0), QStringLiteral("parlomi"));

        ASSERT_TRUE(keys(c.press));
        EXPECT_TRUE(pump_until([&] { return presses == 1; })) << "the press did not arrive";
        // The key is still down at this point, so a release counted here would be a false one.
        EXPECT_EQ(releases, 0);
        ASSERT_TRUE(keys(c.release));
        EXPECT_TRUE(pump_until([&] { return releases == 1; })) << "the release did not arrive";
        // Checked after the release has arrived, so repeats of the held key would have been
        // counted by now.
        EXPECT_EQ(presses, 1);

        hook.unregister_hotkey(id);
        ASSERT_TRUE(keys(c.press));
        ASSERT_TRUE(keys(c.release));
        // The condition is never true, so this runs the event loop for the full 500 ms. Without it
        // a stray press would stay queued and the check below would pass without having tested
        // anything.
        pump_until([] { return false; }, 500);
        EXPECT_EQ(presses, 1) << "a press arrived after the registration was removed";

        // Registered again (a setting reloaded, the cancel key of the next recording), the
        // key is given again and arrives.
        try {
            id = hook.register_hotkey(
                c.hotkey, [&] { ++presses; }, [&] { ++releases; });
        } catch (const Error& e) {
            FAIL() << "registering again: " << e.what();
        }
        ASSERT_TRUE(keys(c.press));
        ASSERT_TRUE(keys(c.release));
        // The counters go on from the first round: one press and release from there, none while
        // unregistered, and one now make 2 each. Waiting for the release means that the press
        // before it has been handled.
        EXPECT_TRUE(pump_until([&] { return releases == 2; })) << "the key did not arrive again";
        EXPECT_EQ(presses, 2);
        // The handlers refer to counters that live for one round of the loop, so the registration
        // is removed before they go out of scope. This also leaves the hook without this entry for
        // the next case.
        hook.unregister_hotkey(id);
    }
}

}  // namespace
}  // namespace parlomi::platform
