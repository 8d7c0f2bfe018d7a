#pragma once
// Whether a model is on disk, with a Download button ("download_<name>") while it is not and
// the download's progress and figures (bytes, speed, time left) while this row's download
// runs. The presence is asked again when the target changes, on modelStatesChanged and when a
// download starts or ends; a download that failed or ended without the model says why, and
// the button then reads Retry. With a damage check, a model on disk that is damaged shows
// "Damaged" (never "Downloaded"), what is wrong, and a Repair button ("repair_<name>").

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
    // What is wrong with the target on disk (empty: nothing), and how to repair it.
    void set_damage_check(std::function<QString(const QString& target)> damage,
                          std::function<void(const QString& target)> repair);
    bool damaged() const { return !damage_.isEmpty(); }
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
    std::function<QString(const QString&)> damage_check_;
    std::function<void(const QString&)> repair_;
    QString damage_;
    QString target_;
    bool present_ = false;
    // This row asked for the download on show (requested_), or for the last one (asked_).
    bool requested_ = false;
    bool asked_ = false;
    QLabel* state_;
    GlassButton* download_;
    GlassButton* repair_button_;
    QProgressBar* progress_;
};

}  // namespace parlomi
