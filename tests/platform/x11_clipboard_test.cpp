// The clipboard without Qt: this process owns the CLIPBOARD selection and serves it to others.

#include "platform.h"
#include "textbox_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace parlomi::platform {
namespace {

using test::shell;

// What another application pastes: xclip's reading of the clipboard as `target`.
std::string paste(const std::string& target = "UTF8_STRING") {
    // Single quotes keep the semicolon in text/plain;charset=utf-8 from ending the shell command.
    // With 2>&1 a complaint from xclip lands in the result and shows up in the failed comparison.
    FILE* pipe = popen(("xclip -selection clipboard -o -t '" + target + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

TEST(X11Clipboard, OtherApplicationsReadTheText) {
    auto clipboard = make_native_clipboard();
    const std::string text = "pasted: é € ü 日本 😀\nsecond line";
    clipboard->set_text(text);
    EXPECT_EQ(paste(), text);
    EXPECT_EQ(paste("text/plain;charset=utf-8"), text);
    // One question mark stands for each character the target lacks, not for each UTF-8 byte: the
    // three-byte € gives one mark and 日本 gives two.
    EXPECT_EQ(paste("STRING"), "pasted: \xE9 ? \xFC ?? ?\nsecond line");  // Latin-1
    const std::string targets = paste("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;

    clipboard->set_text("replaced");
    EXPECT_EQ(paste(), "replaced");
}

TEST(X11Clipboard, TakesTheClipboardBackFromAnotherApplication) {
    auto clipboard = make_native_clipboard();
    clipboard->set_text("ours");
    // With -loops 1 xclip serves one request and then exits, so the paste below uses it up.
    ASSERT_TRUE(shell("printf theirs | xclip -selection clipboard -i -loops 1"));
    EXPECT_EQ(paste(), "theirs");
    clipboard->set_text("ours again");
    EXPECT_EQ(paste(), "ours again");
}

TEST(X11Clipboard, PastesIntoAFocusedWindow) {
    test::TextboxProcess textbox;
    const std::string text = "Grüße, 世界 ✓";
    // The returned handle is gone at the end of this statement, but the window asks for the text
    // later, on ctrl+v, so the selection must still be served then.
    make_native_clipboard()->set_text(text);
    make_key_synthesizer()->send_combination("ctrl+v");
    EXPECT_TRUE(textbox.wait_for_text(text)) << "got: " << textbox.text();
}

TEST(X11Clipboard, RejectsMalformedText) {
    EXPECT_THROW(make_native_clipboard()->set_text("bad \xFF"), Error);
}

}  // namespace
}  // namespace parlomi::platform
