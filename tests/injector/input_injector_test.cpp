// The text injector's choices, timing and log lines, with stand-in facilities; and its single
// error line when the system has no display at all.

#include "input_injector.h"
#include "fake_platform.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace parlomi {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Runs InputInjector::inject_text against a fake keyboard and a fake clipboard, then compares the
// calls they recorded, the times of those calls and the captured log lines. Both fakes write into
// the one calls_ list, so the order of clipboard and keyboard steps shows as a single sequence.
// Tests that loop over cases empty that list, and the log where messages are compared, before each
// case. The last suite does without the fixture and the fakes: it takes the display variables away
// and checks how the real facilities report their absence.
class InputInjectorTest : public ::testing::Test {
  protected:
    void inject(const std::string& text, const std::string& method, int speed = 100) {
        InputInjector::inject_text(text, method, speed, keys_, clipboard_);
    }

    // Must stay declared before the two fakes: members are constructed in order of declaration,
    // and both fakes are handed this list when they are built.
    std::vector<test::FakeCall> calls_;
    test::FakeKeySynthesizer keys_{calls_};
    test::FakeClipboard clipboard_{calls_};
    test::LogCapture log_;
};

TEST_F(InputInjectorTest, EmptyTextDoesNothing) {
    // Not even the "Injecting text via" line may appear for empty text, so the check for emptiness
    // has to come before the first log call.
    inject("", "Clipboard Paste");
    inject("", "Simulate Typing");
    InputInjector::inject_text("");  // the system's facilities are not even looked at
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(InputInjectorTest, OnlyTheExactTypingMethodTypes) {
    inject("héllo", "Simulate Typing");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].what, "type");
    EXPECT_EQ(calls_[0].text, "héllo");
    EXPECT_EQ(log_.messages(),
              (Lines{"Injecting text via Simulate Typing...", "Text injection complete."}));

    // The method is compared exactly: a change of case, one trailing space, an empty name or an
    // unknown one all end in a paste. The loop variable is a std::string so that the literals can
    // be joined with + below.
    for (const std::string method :
         {"Clipboard Paste", "simulate typing", "SIMULATE TYPING", "Simulate Typing ", "", "Fax"}) {
        SCOPED_TRACE("'" + method + "'");
        calls_.clear();
        log_.clear();
        inject("héllo", method);
        ASSERT_EQ(calls_.size(), 2u);
        EXPECT_EQ(calls_[0].what, "clipboard");
        EXPECT_EQ(calls_[0].text, "héllo");
        EXPECT_EQ(calls_[1].what, "combination");
        EXPECT_EQ(calls_[1].text, "ctrl+v");
        // The target gets a moment to see the new clipboard before the paste.
        EXPECT_GE(calls_[1].at - calls_[0].at, 100ms);
        EXPECT_EQ(log_.messages(),
                  (Lines{"Injecting text via " + method + "...", "Text injection complete."}));
    }
}

// Turns each call into "what:text", or just "what" when it carries no text. A restore of an empty
// clipboard therefore reads "restore", and one that puts back x reads "restore:x".
std::vector<std::string> call_names(const std::vector<test::FakeCall>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call.what + (call.text.empty() ? "" : ":" + call.text));
    }
    return names;
}

TEST_F(InputInjectorTest, RestoringPutsTheEarlierContentBackOnceThePasteIsRead) {
    clipboard_.held = platform::ClipboardContent{{{"text/plain", "earlier"}, {"text/html", "<b>e</b>"}}};
    // Tells the injector that this clipboard can notice reads, so the restore waits for read_count
    // to rise instead of for the fixed delay.
    clipboard_.sees = true;
    // The target asks for the text a moment after Ctrl+V.
    std::thread reader;
    keys_.on_combination = [&](std::string_view) {
        // The sleep sits in its own thread so that the key combination returns at once and the
        // read happens while inject_text is already waiting. The thread object lives outside the
        // callback because it has to be joined before the test ends.
        reader = std::thread([this] {
            std::this_thread::sleep_for(50ms);
            ++clipboard_.read_count;
        });
    };
    InputInjector::inject_text("dictated", "Clipboard Paste", 100, keys_, clipboard_, true);
    reader.join();
    EXPECT_EQ(call_names(calls_), (Lines{"save", "clipboard:dictated", "combination:ctrl+v",
                                         "restore:earlier"}));
    // The restore came after the read and its grace period (and no warning of a timeout).
    EXPECT_GE(calls_[3].at - calls_[2].at, 50ms + InputInjector::kAfterRead);
    EXPECT_EQ(log_.messages(), (Lines{"Injecting text via Clipboard Paste...",
                                      "Text injection complete.", "Clipboard restored."}));
}

TEST_F(InputInjectorTest, RestoringWithoutSeeingReadsWaitsAndWithoutContentDoesNothing) {
    // Here the fake is not told to see reads. An empty content and std::nullopt differ: the first
    // was read and is put back as empty, the second could not be read, so "save" is recorded but
    // no restore follows.
    const struct {
        const char* name;
        std::optional<platform::ClipboardContent> held;
        bool restore;
        Lines calls;
    } cases[] = {
        {"off: the clipboard is not even read", platform::ClipboardContent{{{"text/plain", "x"}}},
         false, {"clipboard:dictated", "combination:ctrl+v"}},
        {"reads unseen: restored after the fixed delay",
         platform::ClipboardContent{{{"text/plain", "x"}}}, true,
         {"save", "clipboard:dictated", "combination:ctrl+v", "restore:x"}},
        {"an empty clipboard comes back empty", platform::ClipboardContent{}, true,
         {"save", "clipboard:dictated", "combination:ctrl+v", "restore"}},
        {"unreadable: nothing to restore", std::nullopt, true,
         {"save", "clipboard:dictated", "combination:ctrl+v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        clipboard_.held = c.held;
        InputInjector::inject_text("dictated", "Clipboard Paste", 100, keys_, clipboard_, c.restore);
        EXPECT_EQ(call_names(calls_), c.calls);
        // Only the cases with four calls end in a restore, so only they have an interval between
        // paste (index 2) and restore (index 3) to measure.
        if (c.calls.size() == 4) {
            EXPECT_GE(calls_[3].at - calls_[2].at, InputInjector::kRestoreDelay);
        }
    }
    // Typing never touches the clipboard.
    calls_.clear();
    // Restoring is asked for here, yet neither a save nor a restore may be recorded.
    InputInjector::inject_text("ab", "Simulate Typing", 6000, keys_, clipboard_, true);
    EXPECT_EQ(call_names(calls_), Lines{"type:ab"});
}

TEST_F(InputInjectorTest, TypingPausesSixtySecondsOverTheSpeed) {
    // The pause is 60 s divided by the speed, to the nearest microsecond: 60,000,000 / 7 =
    // 8,571,428.57 gives 8,571,429. Speeds below 1 count as 1, which also keeps zero out of the
    // division.
    const std::pair<int, std::chrono::microseconds> cases[] = {
        {100, 600ms}, {600, 100ms}, {6000, 10ms},     {1, 60s},
        {0, 60s},     {-5, 60s},    {7, 8'571'429us}, {60'000'000, 1us},
    };
    for (const auto& [speed, pause] : cases) {
        SCOPED_TRACE(speed);
        calls_.clear();
        inject("x", "Simulate Typing", speed);
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].pause, pause);
    }
}

TEST_F(InputInjectorTest, AnyFailureGivesExactlyOneErrorLine) {
    struct Case {
        std::string method;
        std::string failing;  // "clipboard" or "keys"
        // The failing call is itself recorded: a locked clipboard gives 1, a paste whose key
        // combination fails gives 2, and failed typing gives 1.
        size_t calls;         // how far it got
    };
    for (const Case& c : {Case{"Clipboard Paste", "clipboard", 1},
                          Case{"Clipboard Paste", "keys", 2}, Case{"Simulate Typing", "keys", 1}}) {
        SCOPED_TRACE(c.method + " / " + c.failing);
        calls_.clear();
        log_.clear();
        // Both fakes are set in each case, so a failure from the case before does not carry over.
        clipboard_.fail = c.failing == "clipboard" ? "the clipboard is locked" : "";
        keys_.fail = c.failing == "keys" ? "no keyboard" : "";
        EXPECT_NO_THROW(inject("text", c.method));
        EXPECT_EQ(calls_.size(), c.calls);  // nothing after the failure, in particular no Ctrl+V
        const std::string error =
            c.failing == "clipboard" ? "the clipboard is locked" : "no keyboard";
        EXPECT_EQ(log_.messages(), (Lines{"Injecting text via " + c.method + "...",
                                          "Failed to inject text: " + error}));
    }
}

TEST(InputInjectorWithoutDisplay, LogsOneErrorThatSaysWhy) {
    struct Case {
        const char* wayland_display;
        std::string method;
        std::string error;
    };
    const std::string wayland =
        "this is a Wayland session without X11 access (WAYLAND_DISPLAY is set, DISPLAY is not)";
    const Case cases[] = {
        {nullptr, "Clipboard Paste", "the clipboard needs an X11 session: DISPLAY is not set"},
        {nullptr, "Simulate Typing", "typing and pasting need an X11 session: DISPLAY is not set"},
        {"wayland-0", "Clipboard Paste", "the clipboard needs an X11 session: " + wayland},
        {"wayland-0", "Simulate Typing", "typing and pasting need an X11 session: " + wayland},
    };
    // This changes the environment of the whole test process and is not undone, so tests that run
    // after it in the same process have no DISPLAY either.
    unsetenv("DISPLAY");
    for (const Case& c : cases) {
        if (c.wayland_display != nullptr) {
            setenv("WAYLAND_DISPLAY", c.wayland_display, 1);
        } else {
            unsetenv("WAYLAND_DISPLAY");
        }
        // A new capture for each case keeps the comparison to that case's two lines.
        test::LogCapture log;
        EXPECT_NO_THROW(InputInjector::inject_text("text", c.method, 6000));
        EXPECT_EQ(log.messages(), (Lines{"Injecting text via " + c.method + "...",
                                         "Failed to inject text: " + c.error}));
    }
    // The defaults paste.
    test::LogCapture log;
    // There is still no display, so this call fails as well. Only the first log line matters here,
    // as it names the method used by default.
    InputInjector::inject_text("text");
    EXPECT_EQ(log.count("Injecting text via Clipboard Paste..."), 1);
}

}  // namespace
}  // namespace parlomi
