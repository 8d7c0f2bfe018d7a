// The QApplication that all screen tests share. By default the offscreen platform with one
// 1280x800 screen; PARLOMI_SCREENS_TEST_PLATFORM=xcb runs the same tests on a real X display
// (the harness's, also 1280x800).

#include "screens_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace parlomi::test {
namespace {

// Guards the list below: Qt calls the message handler on whichever thread logs, while a test may
// be emptying the list.
QMutex warnings_lock;
QStringList warnings;

// Collects what Qt reports above info level. ScreensTest::TearDown fails the test if anything is
// left here, so a message let through the filters below costs a test its pass.
void keep_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return;
    }
    // The offscreen platform notes window features it lacks; facts about the test platform.
    if (message.startsWith(QLatin1String("This plugin does not support"))) {
        return;
    }
    // Both values go into one arg call, so a "%1" inside the message itself is not replaced. A
    // null category gives "[default] text".
    const QString line = QStringLiteral("[%1] %2").arg(
        QString::fromLatin1(context.category ? context.category : "default"), message);
    QMutexLocker lock(&warnings_lock);
    warnings << line;
}

// Aborts when the file cannot be written, because the tests count on the screen size it sets.
QString write_offscreen_config() {
    const QJsonObject screen{{"name", "test-screen"},
                             {"x", 0},
                             {"y", 0},
                             {"width", kTestScreen.width()},
                             {"height", kTestScreen.height()}};
    const QJsonObject config{{"windowFrameMargins", false}, {"screens", QJsonArray{screen}}};
    const QString path = artifact_path(QStringLiteral("offscreen-platform.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::cerr << "cannot write " << path.toStdString() << "\n";
        std::abort();
    }
    file.write(QJsonDocument(config).toJson());
    return path;
}

class ScreensTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const QString platform = test_platform();
        const QString qpa =
            platform == QLatin1String("offscreen")
                ? platform + QStringLiteral(":configfile=") + write_offscreen_config()
                : platform;
        // Has to be set before the QApplication is constructed, which is when Qt picks its
        // platform plugin.
        qputenv("QT_QPA_PLATFORM", qpa.toUtf8());
        app_ = std::make_unique<QApplication>(argc_, argv_);
        qInstallMessageHandler(keep_warnings);
        std::cout << "Screen test images are written to: " << artifacts_dir().toStdString()
                  << std::endl;
    }
    void TearDown() override {
        // Put back before the application goes, so messages from its destruction reach Qt's
        // default handler, not the list.
        qInstallMessageHandler(nullptr);
        app_.reset();
    }

  private:
    // QApplication keeps references to argc and argv, so these are members declared before app_
    // and outlive it.
    int argc_ = 1;
    char name_[20] = "parlomi-screens";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, ahead of the test run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScreensTestEnvironment);

}  // namespace

// A variable set to an empty string counts as unset.
QString test_platform() {
    const QString platform = qEnvironmentVariable("PARLOMI_SCREENS_TEST_PLATFORM");
    return platform.isEmpty() ? QStringLiteral("offscreen") : platform;
}

// Each platform gets its own subfolder, so an xcb run does not overwrite the offscreen images.
QString artifacts_dir() {
    const QString dir =
        QStringLiteral(PARLOMI_SCREENS_ARTIFACTS) + QLatin1Char('/') + test_platform();
    QDir().mkpath(dir);
    return dir;
}

QString artifact_path(const QString& file_name) {
    return artifacts_dir() + QLatin1Char('/') + file_name;
}

// Empties the list as it reads it: ScreensTest::SetUp calls this to drop leftovers, TearDown to
// get the test's own warnings.
QStringList take_qt_warnings() {
    QMutexLocker lock(&warnings_lock);
    QStringList taken;
    taken.swap(warnings);
    return taken;
}

}  // namespace parlomi::test
