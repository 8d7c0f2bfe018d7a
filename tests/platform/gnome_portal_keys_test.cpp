// Keys through the real desktop portal and its GNOME backend in a headless mutter session
// (tests/harness/with-mutter.sh): the first use opens the portal's session, GNOME's dialog asks
// whether Parlomi may control the keyboard and is answered with keys as a user would, then the
// text arrives in a Qt Wayland window of another process. Run with MUTTER_APPROVE=approve, or
// with MUTTER_APPROVE=refuse and the filter *Refused* (the user says no: nothing is typed).

#include "platform.h"
#include "platform_error.h"
#include "portal_key_synthesizer.h"
#include "textbox_process.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace parlomi::platform::wayland {
namespace {

using namespace std::chrono_literals;
using test::TextboxProcess;

void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs `work` on a worker thread, as the injector does, while this (the main) thread runs the
// event loop that the portal's answers come through; what it throws is thrown here.
void on_worker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    while (!done) {
        pump();
    }
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

class GnomePortalKeysTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        textbox_ = std::make_unique<TextboxProcess>();
    }
    static void TearDownTestSuite() { textbox_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(session_facilities().wayland) << "not a Wayland session";
        ASSERT_GE(PortalKeySynthesizer::portal_version(), 1u) << "no RemoteDesktop portal";
        textbox_->clear(pump);
    }

    static std::unique_ptr<TextboxProcess> textbox_;
};

std::unique_ptr<TextboxProcess> GnomePortalKeysTest::textbox_;

TEST_F(GnomePortalKeysTest, TheSessionIsFoundByWhatItOffers) {
    const SessionFacilities& session = session_facilities();
    EXPECT_EQ(session.text, "desktop portal keys");
    EXPECT_FALSE(session.layer_shell);
    EXPECT_FALSE(session.native_clipboard);
    EXPECT_EQ(session.key_bindings, KeyBindings::DesktopSettings);
}

TEST_F(GnomePortalKeysTest, ApprovedOnceThenEveryTextArrives) {
    // What GNOME's US layout has keys for arrives as it is; what it has none for is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"hello world", "hello world"},
        {"Line one\nline two\tand a tab", "Line one\nline two\tand a tab"},
        {"ASCII: !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ 0123456789",
         "ASCII: !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ 0123456789"},
        {"caf\u00e9 \u2014 \u4e2d", "caf  "},
    };
    PortalKeySynthesizer keys;
    for (const auto& [typed, arrived] : cases) {
        textbox_->clear(pump);
        on_worker([&, &typed = typed] { keys.type_text(typed, 0us); });
        EXPECT_TRUE(textbox_->wait_for_text(arrived, pump, 10s))
            << "typed " << typed << ", the window has " << textbox_->text();
    }
    // A combination from a fresh synthesizer: the same session, no second dialog.
    textbox_->clear(pump);
    on_worker([&] { keys.type_text("abc", 0us); });
    ASSERT_TRUE(textbox_->wait_for_text("abc", pump));
    on_worker([] { PortalKeySynthesizer().send_combination("ctrl+a"); });
    on_worker([&] { keys.type_text("x", 0us); });
    EXPECT_TRUE(textbox_->wait_for_text("x", pump)) << textbox_->text();
    const char* dir = std::getenv("MUTTER_DIR");
    ASSERT_NE(dir, nullptr);
    // One dialog for the whole run (the approver logs one line per dialog it answered).
    EXPECT_TRUE(
        test::shell(std::string("test \"$(grep -c '^dialog' ") + dir + "/approver.log)\" = 1"));
}

TEST_F(GnomePortalKeysTest, RefusedNothingIsTypedAndTheErrorSaysSo) {
    PortalKeySynthesizer keys;
    try {
        on_worker([&] { keys.type_text("should not arrive", 0us); });
        FAIL() << "typing went on after the user said no";
    } catch (const Refused& e) {
        EXPECT_NE(std::string(e.what()).find("did not allow"), std::string::npos) << e.what();
    }
    EXPECT_NE(text_delivery_obstacle().find("did not allow Parlomi to control the keyboard"),
              std::string::npos)
        << text_delivery_obstacle();
    std::this_thread::sleep_for(500ms);
    pump();
    EXPECT_EQ(textbox_->text(), "");
}

}  // namespace
}  // namespace parlomi::platform::wayland

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
