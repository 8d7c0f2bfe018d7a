#pragma once
// A thin bar that shows a level from 0 to 1 (the input level), with an optional mark (the noise
// gate) drawn across it.

#include <QWidget>

#include <optional>

namespace parlomi {

class LevelBar : public QWidget {
    Q_OBJECT

  public:
    explicit LevelBar(QWidget* parent = nullptr);

    double level() const { return level_; }
    void set_level(double level);
    void set_mark(std::optional<double> mark);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double level_ = 0.0;
    std::optional<double> mark_;
};

}  // namespace parlomi
