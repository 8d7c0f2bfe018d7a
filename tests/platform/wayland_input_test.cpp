// Typing, key combinations and the clipboard through the compositor's own protocols (virtual
// keyboard, data control), into a Qt Wayland window of another process, in a real headless
// sway session (tests/harness/with-sway.sh).

#include "platform.h"
#include "textbox_process.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace parlomi::platform {
namespace {

using namespace std::chrono_literals;
using test::shell;
using test::TextboxProcess;

// The output of a shell command.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened gives an empty string, and the exit status is dropped below, so
    // a failed command shows up in callers only as text that does not match.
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

// One text box serves the whole suite, so the tests share its window and its content; each test
// starts by clearing it.
class WaylandInputTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        // Made after QT_QPA_PLATFORM is set, because a child process takes its environment at the
        // moment it starts.
        textbox_ = std::make_unique<TextboxProcess>();
    }
    static void TearDownTestSuite() { textbox_.reset(); }
    void SetUp() override {
        // A fatal failure here leaves SetUp before the clear, and GoogleTest then skips the test
        // body.
        ASSERT_TRUE(session_facilities().wayland) << "not a Wayland session";
        textbox_->clear();
    }

    static std::unique_ptr<TextboxProcess> textbox_;
};

std::unique_ptr<TextboxProcess> WaylandInputTest::textbox_;

TEST_F(WaylandInputTest, TheSessionIsFoundByItsProtocols) {
    const SessionFacilities& session = session_facilities();
    EXPECT_TRUE(session.wayland);
    EXPECT_EQ(session.text, "virtual keyboard + clipboard");
    EXPECT_TRUE(session.native_clipboard);
    EXPECT_TRUE(session.layer_shell);
    EXPECT_EQ(session.key_bindings, KeyBindings::CompositorConfig);
    EXPECT_THROW(keyboard_hook().register_hotkey("f8", [] {}), Error);
}

TEST_F(WaylandInputTest, TypesEveryKindOfCharacterIntoAQtWaylandWindow) {
    const std::string texts[] = {
        "Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{};':\",./<>?\\|",
        "caf\u00e9 \u00e0 \u00f1 \u00fc \u00df \u00a9 \u00bd \u00bf",  // Latin-1
        "dash \u2013 and \u2014 quotes \u201cx\u201d \u00abq\u00bb \u2026",
        "\u65e5\u672c\u8a9e \u4e2d\u6587 \ud55c\uad6d\uc5b4",  // CJK
        "\U0001F600 \U0001F44D\U0001F3FD \u2764",              // emoji
        "line one\nline\ttwo\n",
        "aaaa bbbb aaaa",  // the same keys again and again
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The wait compares against one sample at a time, so what the previous sample typed has to
        // go first.
        textbox_->clear();
        make_key_synthesizer()->type_text(text, 0us);
        EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
    }
}

TEST_F(WaylandInputTest, TypesMoreDifferentCharactersThanOneKeymapHolds) {
    std::string text;
    // The range ends at U+4FC1, inside the block that UTF-8 encodes in three bytes, so the fixed
    // three-byte form below fits every character. U+4E00 becomes E4 B8 80: 0xe0 | 4, 0x80 | 0x38,
    // 0x80 | 0.
    for (char32_t c = 0x4e00; c < 0x4e00 + 450; ++c) {  // 450 different CJK characters
        const unsigned v = static_cast<unsigned>(c);
        text += static_cast<char>(0xe0 | (v >> 12));
        text += static_cast<char>(0x80 | ((v >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (v & 0x3f));
    }
    make_key_synthesizer()->type_text(text, 0us);
    EXPECT_TRUE(textbox_->wait_for_text(text)) << "got " << textbox_->text().size() << " bytes";
}

TEST_F(WaylandInputTest, TheClipboardIsReadBackByOtherClientsAndPasted) {
    auto clipboard = make_native_clipboard();
    const std::string text = "clipboard \u00e9\u2014\u65e5\U0001F600";
    const std::uint64_t reads_before = clipboard->reads();
    clipboard->set_text(text);
    EXPECT_EQ(output_of("wl-paste -n"), text);
    EXPECT_EQ(output_of("wl-paste -n -t text/plain"), text);
    // The two wl-paste runs account for two reads; the lower bound leaves room for other clients
    // that read the clipboard as well.
    EXPECT_GE(clipboard->reads(), reads_before + 2);

    make_key_synthesizer()->send_combination("ctrl+v");
    EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
    // A pasted text is still there for the next paste.
    EXPECT_EQ(output_of("wl-paste -n"), text);
}

TEST_F(WaylandInputTest, SavesAndRestoresWhatAnotherClientPutOnTheClipboard) {
    ASSERT_TRUE(shell("printf 'earlier content' | wl-copy"));
    auto clipboard = make_native_clipboard();
    auto earlier = clipboard->save();
    // Fatal, since the loop and restore() below dereference the saved content.
    ASSERT_NE(earlier, nullptr);
    bool found = false;
    for (const auto& [type, bytes] : earlier->formats) {
        // Only the start of the type is compared, so one with a parameter, such as
        // text/plain;charset=utf-8, counts too, while the bytes must match completely.
        found = found || (type.rfind("text/plain", 0) == 0 && bytes == "earlier content");
    }
    EXPECT_TRUE(found) << earlier->formats.size() << " formats";
    // Replacing the content, and checking that it was replaced, shows that the later match comes
    // from restore() and not from content that never changed.
    clipboard->set_text("dictated");
    EXPECT_EQ(output_of("wl-paste -n"), "dictated");
    clipboard->restore(*earlier);
    EXPECT_EQ(output_of("wl-paste -n"), "earlier content");
}

TEST_F(WaylandInputTest, ThePasteOfTheInjectorArrivesWhole) {
    // On Wayland the client that owns the selection supplies its bytes at each paste, so this
    // object has to live until the last ctrl+v has arrived.
    auto clipboard = make_native_clipboard();
    auto keys = make_key_synthesizer();
    const std::string text = "Dictated text, pasted: \u00fcber \u2013 \u4e2d";
    clipboard->set_text(text);
    // No wl-paste run confirms the new content here, so a fixed pause separates set_text from the
    // key press.
    std::this_thread::sleep_for(100ms);
    keys->send_combination("ctrl+v");
    EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
    // Without this the second wait would be met at once by the text of the first paste.
    textbox_->clear();
    keys->send_combination("ctrl+v");  // again: the content is still served
    EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
}

}  // namespace
}  // namespace parlomi::platform
