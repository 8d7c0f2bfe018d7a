#pragma once
// The first-run download of a speech model: a small frameless glass card with the brand, the
// model and its download size, a thin progress bar, the transfer's figures (bytes done and in
// all, speed, time left, or that it stalls) and the status line under it. start() asks the
// bridge for the model (unless it is already on disk); once the bridge reports the model
// present, finished() is emitted.
//
// The card follows the setting model_size while it is open, and answers only to its own
// model's download: another download's progress or failure is not shown as its own. A failed
// download says why and offers Retry. The card also offers the smaller models (with their
// download sizes), which become model_size when picked, and "Use a model folder": a folder
// the user picks is handed to the bridge (useModelFolder), which checks it and puts it in
// place; a folder that holds no usable model says why.

#include "frameless_window.h"

#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QWidget;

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

    // How "Use a model folder" asks for the folder (a folder dialog by default); returns the
    // folder, or empty when the user gave none.
    void set_folder_picker(std::function<QString(QWidget* parent)> picker);

  public slots:
    void start();

  signals:
    void finished();

  private:
    // Finishes once the model is on disk; returns whether it is.
    bool check_present();
    void fail(const QString& why);
    void show_state();
    // Takes `size` as the card's model (model_size changed).
    void follow_size(const QString& size);
    void show_size();
    void build_smaller_choices();
    void pick_folder();
    // The running download is this card's (or nobody says whose it is).
    bool own_download() const;

    UIBridge* bridge_;
    QString size_;
    bool failed_ = false;
    bool complete_ = false;
    bool asked_ = false;
    // A model folder is being checked and copied.
    bool placing_folder_ = false;
    QString failure_;
    std::function<QString(QWidget*)> folder_picker_;
    QLabel* model_;
    QProgressBar* progress_;
    QLabel* detail_;
    QLabel* status_;
    GlassButton* retry_;
    GlassButton* folder_;
    QWidget* smaller_;
    QHBoxLayout* smaller_buttons_;
};

// Whether a loader status reports a failure ("Download failed: ...", "Could not ...").
bool looks_like_failure(const QString& status);

}  // namespace parlomi
