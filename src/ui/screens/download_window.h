#pragma once
// The first-run download of a speech model: a small frameless glass card with the brand, the
// model and its download size, a thin progress bar and the status line under it. start() asks
// the bridge for the model (unless it is already on disk); the bar and the line follow the
// bridge's downloadProgress (0 to 1) and loaderStatus. Once the bridge reports the model
// present, finished() is emitted. A status that reports a failure, or a download that ended
// without the model, shows the failure and a Retry button.

#include "frameless_window.h"

#include <QString>

class QLabel;
class QProgressBar;

namespace parlomi {

class GlassButton;
class UIBridge;

class DownloadWindow : public FramelessWindow {
    Q_OBJECT

  public:
    DownloadWindow(UIBridge* bridge, const QString& model_size, QWidget* parent = nullptr);

    QString model_size() const { return size_; }
    bool failed() const { return failed_; }
    bool complete() const { return complete_; }

  public slots:
    void start();

  signals:
    void finished();

  private:
    // Finishes once the model is on disk; returns whether it is.
    bool check_present();
    void fail(const QString& why);
    void show_state();

    UIBridge* bridge_;
    QString size_;
    bool failed_ = false;
    bool complete_ = false;
    bool asked_ = false;
    QString failure_;
    QProgressBar* progress_;
    QLabel* status_;
    GlassButton* retry_;
};

// Whether a loader status reports a failure ("Download failed: ...", "Could not ...").
bool looks_like_failure(const QString& status);

}  // namespace parlomi
