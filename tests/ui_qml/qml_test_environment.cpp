// The QGuiApplication that all screen tests share, and a message handler that keeps every
// warning for the test to check. By default the offscreen platform with the software scene
// graph; PARLOMI_QML_TEST_PLATFORM=xcb runs the same tests on a real X display with the
// default (OpenGL) scene graph, as the application does.

#include "qml_test_support.h"

#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <memory>

namespace parlomi::test {
namespace {

QMutex warnings_lock;
QStringList warnings;

void keep_warnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        return;
    }
    // The offscreen platform notes window features it lacks (raise, size hints); those are
    // facts about the test platform, not faults of a screen.
    if (message.startsWith(QLatin1String("This plugin does not support"))) {
        return;
    }
    const QString line = QStringLiteral("[%1] %2").arg(
        QString::fromLatin1(context.category ? context.category : "default"), message);
    QMutexLocker lock(&warnings_lock);
    warnings << line;
}

class QmlTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const QByteArray platform = qgetenv("PARLOMI_QML_TEST_PLATFORM");
        if (platform.isEmpty() || platform == "offscreen") {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        } else {
            qputenv("QT_QPA_PLATFORM", platform);
        }
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        qInstallMessageHandler(keep_warnings);
    }
    void TearDown() override {
        qInstallMessageHandler(nullptr);
        app_.reset();
    }

  private:
    int argc_ = 1;
    char name_[16] = "parlomi-qml";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QmlTestEnvironment);

}  // namespace

QStringList take_qt_warnings() {
    QMutexLocker lock(&warnings_lock);
    QStringList taken;
    taken.swap(warnings);
    return taken;
}

}  // namespace parlomi::test
