#pragma once
// Loads and shows the declarative screens: the settings screen and the first-run model
// download screen. Both talk only to the UI bridge (the singleton Bridge of module Parlomi),
// which the host registers before it loads anything. The screens also find the screen
// background (BackgroundProvider) as "image://background/...".
//
// UI thread only. The host owns its engine and the windows it creates.

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QString>

class QQuickWindow;

namespace parlomi {

class BackgroundProvider;
class UIBridge;

class ScreenHost : public QObject {
    Q_OBJECT

  public:
    // `bridge` must outlive the host.
    explicit ScreenHost(UIBridge& bridge, QObject* parent = nullptr);
    ~ScreenHost() override;

    // Creates the settings screen on the first call; later calls read the settings again and
    // show, raise and activate the same window. A `section` ("home", "history", ...) is brought
    // to the front; empty keeps the one on show.
    void show_settings(const QString& section = {});

    // Shows the download screen for the Whisper model `size`. The screen asks the bridge for the
    // download at once (downloadModel(size)), unless the model is already there; once the
    // bridge reports the model present it closes and loader_finished() follows. A second call
    // replaces a loader still open.
    void show_loader(const QString& size);

    QQmlApplicationEngine& engine();

    // The screen background served to the screens; owned by the engine.
    BackgroundProvider& background();

    // The open windows, null before the first show (and for the loader, after it finished).
    QQuickWindow* settings_window() const;
    QQuickWindow* loader_window() const;

  signals:
    void loader_finished();
    // A screen failed to load or the engine reported a warning; also logged.
    void screen_error(const QString& message);

  private slots:
    void on_loader_finished();

  private:
    QQuickWindow* create_window(const QString& file, const QVariantMap& properties);
    void report(const QString& message);

    QQmlApplicationEngine engine_;
    BackgroundProvider* background_;
    QPointer<QQuickWindow> settings_;
    QPointer<QQuickWindow> loader_;
};

}  // namespace parlomi
