#pragma once
// How fast the chosen speech model runs on this computer: the speed last measured (kept in
// model_speed_results) and a "Measure speed" button ("speech_benchmark") that transcribes a
// short built-in clip with the downloaded model. The button is offered once the model is on
// disk and while no measurement runs.

#include <QString>
#include <QWidget>

class QLabel;

namespace parlomi {

class GlassButton;
class UIBridge;

class ModelSpeedRow : public QWidget {
    Q_OBJECT

  public:
    ModelSpeedRow(UIBridge* bridge, QWidget* parent = nullptr);

    void set_target(const QString& size);

  signals:
    // The line to show under the row (why a measurement failed, or that one runs).
    void message_changed(const QString& message);

  private:
    void refresh();

    UIBridge* bridge_;
    QString target_;
    QLabel* result_;
    GlassButton* measure_;
};

// "0.42 s per second of audio (2.4× real time)".
QString speed_text(double seconds_per_second);

}  // namespace parlomi
