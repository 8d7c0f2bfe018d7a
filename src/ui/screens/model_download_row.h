#pragma once
// Whether a model is on disk, with a Download button ("download_<name>") while it is not and
// the download's progress and status while this row's download runs. The presence is asked
// again when the target changes, on modelStatesChanged and when a download starts or ends; a
// download that ended without the model says so.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

namespace parlomi {

class GlassButton;
class UIBridge;

class ModelDownloadRow : public QWidget {
    Q_OBJECT

  public:
    ModelDownloadRow(UIBridge* bridge, const QString& name,
                     std::function<bool(const QString& target)> is_present,
                     std::function<void(const QString& target)> start_download,
                     QWidget* parent = nullptr);

    void set_target(const QString& target);
    bool present() const { return present_; }
    bool downloading() const;

  signals:
    // The line to show under the row (the download's status, or why it failed).
    void message_changed(const QString& message);

  private:
    void refresh();

    UIBridge* bridge_;
    std::function<bool(const QString&)> is_present_;
    std::function<void(const QString&)> start_download_;
    QString target_;
    bool present_ = false;
    // This row asked for the download on show (requested_), or for the last one (asked_).
    bool requested_ = false;
    bool asked_ = false;
    QLabel* state_;
    GlassButton* download_;
    QProgressBar* progress_;
};

}  // namespace parlomi
