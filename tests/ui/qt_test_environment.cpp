// Creates the QApplication that all tests of one program share, on the platform the program is
// built for (PARLOMI_UI_TEST_PLATFORM). The offscreen platform gets a single screen of known
// geometry through its configuration file.

#include "ui_test_support.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace parlomi::test {
namespace {

// Saves the description of the single test screen as JSON and returns its path. The platform
// plugin reads the file when it starts, so it has to be complete before the QApplication is built.
QString write_offscreen_config() {
    const QJsonObject screen{{"name", "test-screen"},
                             {"x", kOffscreenScreen.x()},
                             {"y", kOffscreenScreen.y()},
                             {"width", kOffscreenScreen.width()},
                             {"height", kOffscreenScreen.height()}};
    const QJsonObject config{{"windowFrameMargins", false}, {"screens", QJsonArray{screen}}};
    const QString path = artifact_path(QStringLiteral("offscreen-platform.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::cerr << "cannot write " << path.toStdString() << "\n";
        std::abort();
    }
    // QFile flushes and closes when the function returns, before the caller can use the path.
    file.write(QJsonDocument(config).toJson());
    return path;
}

class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const QString platform = QStringLiteral(PARLOMI_UI_TEST_PLATFORM);
        QString qpa = platform;
        if (platform == QLatin1String("offscreen")) {
            qpa += QStringLiteral(":configfile=") + write_offscreen_config();
        }
        // QApplication picks its platform plugin in its constructor, so the variable must be set
        // first. This replaces a value inherited from the shell.
        qputenv("QT_QPA_PLATFORM", qpa.toUtf8());
        app_ = std::make_unique<QApplication>(argc_, argv_);
        std::cout << "UI test images are written to: " << artifacts_dir().toStdString()
                  << std::endl;
    }
    void TearDown() override { app_.reset(); }

  private:
    // QApplication keeps references to argc and argv. They are declared before `app_` and so
    // outlive it even without TearDown().
    int argc_ = 1;
    char name_[16] = "parlomi-ui-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registration happens during static initialisation, before the tests run. GoogleTest owns the
// object and deletes it.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
}  // namespace parlomi::test
