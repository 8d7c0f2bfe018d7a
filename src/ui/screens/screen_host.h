#pragma once
// Shows the widget screens: the settings window and the first-run model download window. Both
// talk only to the UI bridge.
//
// UI thread only. The host owns the windows it creates.

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace parlomi {

class DownloadWindow;
class SettingsWindow;
class UIBridge;

class ScreenHost : public QObject {
    Q_OBJECT

  public:
    // `bridge` must outlive the host.
    explicit ScreenHost(UIBridge& bridge, QObject* parent = nullptr);
    ~ScreenHost() override;

    // Creates the settings window on the first call; later calls build its content again (so it
    // shows the settings as they are now) and show, raise and activate the same window. A
    // `section` ("home", "history", ...) is brought to the front; empty keeps the one on show.
    void show_settings(const QString& section = {});

    // Shows the download window for the Whisper model `size`, which asks the bridge for the
    // download at once unless the model is already there; once the bridge reports the model
    // present it closes and loader_finished() follows. A second call replaces a window still
    // open.
    void show_loader(const QString& size);

    // The open windows, null before the first show (and for the loader, after it finished).
    SettingsWindow* settings_window() const;
    DownloadWindow* loader_window() const;

  signals:
    void loader_finished();

  private slots:
    void on_loader_finished();

  private:
    UIBridge& bridge_;
    QPointer<SettingsWindow> settings_;
    QPointer<DownloadWindow> loader_;
};

}  // namespace parlomi
