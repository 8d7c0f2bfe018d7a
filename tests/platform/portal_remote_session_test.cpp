// The remote-desktop session against a portal that remembers approvals (RemoteDesktop version
// 2: persist_mode, restore_token), newer than Debian 12's: the first run asks and keeps the
// token in a file only its owner may read, the next run hands it back and is not asked, a token
// the portal no longer knows means one more question, and a refusal keeps nothing, types
// nothing and leaves the reason for the application. A stand-in portal on a private session bus
// (portal_fake/with-fake-frontend.sh).

#include "portal_remote_session.h"
#include "delivery_obstacle.h"
#include "platform_error.h"
#include "portal_key_synthesizer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace parlomi::platform::wayland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QVariant control(const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/parlomi/test"),
        QStringLiteral("parlomi.test.Control"), method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call).arguments().value(0);
}

std::string read_token(const fs::path& file) {
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

class PortalRemoteSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/parlomi-token-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        token_file_ = folder_ / "remote-desktop.token";
        control(QStringLiteral("SetAnswer"), {true});
        set_text_delivery_obstacle({});
    }
    void TearDown() override { fs::remove_all(folder_); }

    int asked() { return control(QStringLiteral("Asked")).toInt(); }

    fs::path folder_;
    fs::path token_file_;
};

TEST_F(PortalRemoteSessionTest, TheSecondRunRestoresTheApprovalWithoutAsking) {
    ASSERT_EQ(PortalKeySynthesizer::portal_version(), 2u);
    const int asked_before = asked();
    std::string first_token;
    {
        PortalRemoteSession first_run(token_file_);
        PortalKeySynthesizer keys(first_run);
        keys.type_text("a", 0us);
        keys.type_text("b", 0us);  // the same session: asked once
        EXPECT_EQ(asked(), asked_before + 1);
        EXPECT_EQ(control(QStringLiteral("LastPersistMode")).toInt(), 2);
        EXPECT_EQ(control(QStringLiteral("LastRestoreToken")).toString(), QString());
        first_token = read_token(token_file_);
        ASSERT_FALSE(first_token.empty());
        struct stat info {};
        ASSERT_EQ(::stat(token_file_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    {
        PortalRemoteSession second_run(token_file_);
        PortalKeySynthesizer(second_run).type_text("c", 0us);
        EXPECT_EQ(asked(), asked_before + 1) << "asked again although the approval was kept";
        EXPECT_EQ(control(QStringLiteral("Restored")).toInt(), 1);
        EXPECT_EQ(control(QStringLiteral("LastRestoreToken")).toString().toStdString(),
                  first_token);
        // Each start gives a new token, which replaces the used one.
        const std::string second_token = read_token(token_file_);
        EXPECT_FALSE(second_token.empty());
        EXPECT_NE(second_token, first_token);
    }
    const QStringList typed = control(QStringLiteral("Keysyms")).toStringList();
    EXPECT_EQ(typed.mid(typed.size() - 6), (QStringList{"+97", "-97", "+98", "-98", "+99", "-99"}));

    // The desktop forgot its approvals (the user revoked them): asked once more, and the new
    // token is kept.
    control(QStringLiteral("ForgetTokens"));
    const std::string stale = read_token(token_file_);
    PortalRemoteSession third_run(token_file_);
    PortalKeySynthesizer(third_run).type_text("d", 0us);
    EXPECT_EQ(asked(), asked_before + 2);
    EXPECT_NE(read_token(token_file_), stale);
    EXPECT_EQ(text_delivery_obstacle(), "");
}

TEST_F(PortalRemoteSessionTest, ARefusalTypesNothingKeepsNothingAndSaysWhy) {
    control(QStringLiteral("SetAnswer"), {false});
    const int typed_before = control(QStringLiteral("Keysyms")).toStringList().size();
    PortalRemoteSession session(token_file_);
    PortalKeySynthesizer keys(session);
    EXPECT_THROW(keys.type_text("no", 0us), Refused);
    EXPECT_THROW(keys.send_combination("ctrl+v"), Refused);
    EXPECT_EQ(control(QStringLiteral("Keysyms")).toStringList().size(), typed_before);
    EXPECT_FALSE(fs::exists(token_file_));
    EXPECT_NE(text_delivery_obstacle().find("did not allow Parlomi to control the keyboard"),
              std::string::npos)
        << text_delivery_obstacle();

    // The next dictation asks again; allowed, the keys go and the reason is gone.
    control(QStringLiteral("SetAnswer"), {true});
    keys.type_text("y", 0us);
    EXPECT_EQ(control(QStringLiteral("Keysyms")).toStringList().mid(typed_before),
              (QStringList{"+121", "-121"}));
    EXPECT_EQ(text_delivery_obstacle(), "");
    EXPECT_TRUE(fs::exists(token_file_));
}

TEST_F(PortalRemoteSessionTest, WithoutAFileNothingIsKept) {
    PortalRemoteSession session{fs::path()};
    PortalKeySynthesizer(session).type_text("z", 0us);
    EXPECT_EQ(control(QStringLiteral("LastPersistMode")).toInt(), -1) << "asked to remember";
    EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace parlomi::platform::wayland

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
