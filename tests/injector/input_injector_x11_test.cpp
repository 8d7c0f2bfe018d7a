// The text injector in a Qt application on a real X server, delivering into a focused window of
// another process. As in the application, it runs on a worker thread while the GUI thread keeps
// its event loop going (the clipboard's owner answers the paste from there).

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>

#include "input_injector.h"
#include "log_capture.h"
#include "textbox_process.h"
#include "x11_keyboard_state.h"  // last: Xlib's macros clash with Qt's names

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace parlomi {
namespace {

using Lines = std::vector<std::string>;

void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// What another application pastes now (in the format `target`, plain text by default), read
// while this process keeps serving the clipboard.
std::string clipboard_as_others_see_it(const QString& target = {}) {
    QProcess xclip;
    QStringList arguments{"-selection", "clipboard", "-o"};
    if (!target.isEmpty()) {
        arguments << "-t" << target;
    }
    xclip.start("xclip", arguments);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (xclip.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        pump();
    }
    return xclip.readAllStandardOutput().toStdString();
}

class InputInjectorX11Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { textbox_ = std::make_unique<test::TextboxProcess>(); }
    static void TearDownTestSuite() { textbox_.reset(); }
    void SetUp() override { textbox_->clear(pump); }

    // Injects on a worker thread; waits until the textbox shows `expected`.
    bool inject_and_wait(const std::string& text, const std::string& method, int speed,
                         const std::string& expected, bool restore_clipboard = false) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            InputInjector::inject_text(text, method, speed, restore_clipboard);
            done = true;
        });
        const bool arrived = textbox_->wait_for_text(expected, pump);
        while (!done) {
            pump();  // the worker may still wait for the GUI thread
        }
        worker.join();
        return arrived;
    }

    static std::unique_ptr<test::TextboxProcess> textbox_;
    test::LogCapture log_;
};

std::unique_ptr<test::TextboxProcess> InputInjectorX11Test::textbox_;

TEST_F(InputInjectorX11Test, PastesTheExactTextAndLeavesItOnTheClipboard) {
    const std::string text = "Pasted: é € ü ß 日本語 😀 «done»";
    EXPECT_TRUE(inject_and_wait(text, "Clipboard Paste", 100, text)) << "got: " << textbox_->text();
    EXPECT_EQ(log_.messages(),
              (Lines{"Injecting text via Clipboard Paste...", "Text injection complete."}));
    EXPECT_EQ(clipboard_as_others_see_it(), text);

    // A second transcript replaces the first.
    textbox_->clear(pump);
    EXPECT_TRUE(inject_and_wait("second", "anything else pastes", 100, "second"));
    EXPECT_EQ(clipboard_as_others_see_it(), "second");
}

TEST_F(InputInjectorX11Test, AnotherApplicationsClipboardComesBackOnceThePasteIsRead) {
    // xclip owns the clipboard (in the background, until another owner takes it).
    ASSERT_TRUE(test::shell("printf 'earlier: caf\xc3\xa9' | xclip -selection clipboard -i"));
    ASSERT_EQ(clipboard_as_others_see_it(), "earlier: café");
    EXPECT_TRUE(inject_and_wait("dictated words", "Clipboard Paste", 100, "dictated words", true))
        << "got: " << textbox_->text();
    EXPECT_EQ(clipboard_as_others_see_it(), "earlier: café");
    EXPECT_EQ(log_.messages(), (Lines{"Injecting text via Clipboard Paste...",
                                      "Text injection complete.", "Clipboard restored."}))
        << "the textbox's read of the paste was seen (no timeout warning)";
}

TEST_F(InputInjectorX11Test, EveryFormatOfTheEarlierContentComesBack) {
    auto* earlier = new QMimeData;
    earlier->setText(QStringLiteral("plain words"));
    earlier->setHtml(QStringLiteral("<p>rich <b>words</b></p>"));
    earlier->setData(QStringLiteral("application/x-parlomi-test"), QByteArray("\x01\x02\x03", 3));
    QGuiApplication::clipboard()->setMimeData(earlier);
    EXPECT_TRUE(inject_and_wait("new text", "Clipboard Paste", 100, "new text", true))
        << "got: " << textbox_->text();
    EXPECT_EQ(clipboard_as_others_see_it(), "plain words");
    EXPECT_EQ(clipboard_as_others_see_it("text/html"), "<p>rich <b>words</b></p>");
    EXPECT_EQ(clipboard_as_others_see_it("application/x-parlomi-test"), std::string("\x01\x02\x03"));
}

TEST_F(InputInjectorX11Test, TypesTheExactTextAndRestoresTheKeyboardMapping) {
    test::X11KeyboardState keyboard;
    const auto mapping_before = keyboard.mapping();
    const std::string text = "Typed: café, 5 € and ñ; x²";
    EXPECT_TRUE(inject_and_wait(text, "Simulate Typing", 6000, text))
        << "got: " << textbox_->text();
    EXPECT_EQ(log_.messages(),
              (Lines{"Injecting text via Simulate Typing...", "Text injection complete."}));
    EXPECT_EQ(keyboard.mapping(), mapping_before);
}

TEST_F(InputInjectorX11Test, TypesFiftyCharactersAtSpeed6000) {
    const std::string text = "The quick brown fox jumps over the lazy dog, é €..";  // 50 characters
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(inject_and_wait(text, "Simulate Typing", 6000, text))
        << "got: " << textbox_->text();
    std::printf("50 characters at speed 6000 arrived after %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
}  // namespace parlomi

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);  // the X11 connection whose clipboard the injector uses
    return RUN_ALL_TESTS();
}
