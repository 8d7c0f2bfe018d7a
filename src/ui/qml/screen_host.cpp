/*
 * Loads two QML screens through one engine and manages their windows. The settings window is kept
 * and reused, while the loader window is replaced on every show and dropped once its finished
 * signal arrives. Both are built by create_window(), and load failures and engine warnings go
 * through report() to the log and the screen_error signal. The windows are held in QPointers, so
 * one that is deleted elsewhere reads as null and not as a dangling pointer.
 */
#include "screen_host.h"

#include "background_provider.h"
#include "logging.h"
#include "qml_registration.h"
#include "ui_bridge.h"

#include <QQmlComponent>
#include <QQmlError>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

namespace parlomi {
namespace {

const char* const kSettingsScreen = "qrc:/parlomi/screens/SettingsScreen.qml";
const char* const kLoaderScreen = "qrc:/parlomi/screens/LoaderScreen.qml";

QString describe(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const QQmlError& error : errors) {
        lines << error.toString();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ScreenHost::ScreenHost(UIBridge& bridge, QObject* parent)
    : QObject(parent), background_(new BackgroundProvider) {
    register_bridge_for_qml(&bridge);
    engine_.addImageProvider(QString::fromLatin1(BackgroundProvider::kProviderId), background_);
    // Warnings reach the log (and screen_error) instead of standard error.
    engine_.setOutputWarningsToStandardError(false);
    connect(&engine_, &QQmlEngine::warnings, this,
            [this](const QList<QQmlError>& warnings) { report(describe(warnings)); });
}

ScreenHost::~ScreenHost() {
    // The windows go before the engine that runs their bindings.
    delete loader_.data();
    delete settings_.data();
}

QQmlApplicationEngine& ScreenHost::engine() {
    return engine_;
}

BackgroundProvider& ScreenHost::background() {
    return *background_;
}

QQuickWindow* ScreenHost::settings_window() const {
    return settings_.data();
}

QQuickWindow* ScreenHost::loader_window() const {
    return loader_.data();
}

void ScreenHost::show_settings(const QString& section) {
    if (settings_) {
        // reload is looked up by name at run time, so renaming it in the QML file breaks this call
        // without a compile error.
        QMetaObject::invokeMethod(settings_.data(), "reload");
    } else {
        settings_ = create_window(QString::fromLatin1(kSettingsScreen), {});
        if (!settings_) {
            return;
        }
    }
    if (!section.isEmpty()) {
        // A QML function without type annotations takes and returns QVariant, so both arguments
        // are declared that way. The result is not used.
        QVariant found;
        QMetaObject::invokeMethod(settings_.data(), "showSection", Q_RETURN_ARG(QVariant, found),
                                  Q_ARG(QVariant, section));
    }
    settings_->show();
    settings_->raise();
    settings_->requestActivate();
}

void ScreenHost::show_loader(const QString& size) {
    if (loader_) {
        loader_->close();
        loader_->deleteLater();
        // deleteLater() leaves the old window alive until the event loop runs, so the pointer is
        // cleared by hand. If the new screen then fails to load, loader_window() is null.
        loader_.clear();
    }
    QQuickWindow* window =
        create_window(QString::fromLatin1(kLoaderScreen), {{QStringLiteral("modelSize"), size}});
    if (!window) {
        return;
    }
    loader_ = window;
    // finished() is declared in QML and has no C++ member pointer, hence the string-based connect.
    // It is made before "start" is invoked, so a screen that finishes at once is still heard.
    connect(window, SIGNAL(finished()), this, SLOT(on_loader_finished()));
    window->show();
    window->raise();
    log_info("Model download screen shown for '{}'", size.toStdString());
    QMetaObject::invokeMethod(window, "start");
}

void ScreenHost::on_loader_finished() {
    QQuickWindow* window = loader_.data();
    // Cleared before loader_finished() is emitted, so a slot that calls show_loader() again starts
    // from an empty pointer. The window is sending the signal being handled here, so it goes by
    // deleteLater() and not by delete.
    loader_.clear();
    if (window) {
        window->close();
        window->deleteLater();
    }
    log_info("Model download screen finished");
    emit loader_finished();
}

// Returns null after reporting the reason when the file does not load, the object cannot be
// created, or its root is not a window. The caller owns the window returned. The initial
// properties are set before the component completes, so bindings can already use them.
QQuickWindow* ScreenHost::create_window(const QString& file, const QVariantMap& properties) {
    QQmlComponent component(&engine_, QUrl(file));
    if (component.isError()) {
        report(describe(component.errors()));
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    if (!object) {
        report(describe(component.errors()));
        return nullptr;
    }
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        delete object;
        report(file + QStringLiteral(": the screen is not a window"));
        return nullptr;
    }
    return window;
}

void ScreenHost::report(const QString& message) {
    log_error("Screen error: {}", message.toStdString());
    emit screen_error(message);
}

}  // namespace parlomi
