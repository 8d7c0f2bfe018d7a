#pragma once
// Shared helpers of the UI tests: the offscreen screen, rendered images kept for people to look
// at, colour checks, and a hand-driven animation clock.

#include <QAnimationDriver>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVariantAnimation>

class QWidget;

namespace parlomi::test {

// The one screen of the offscreen platform in these tests; not at the origin, so that
// placement arithmetic that forgets the screen's offset shows.
inline const QRect kOffscreenScreen(100, 40, 1000, 700);

// Folder that receives the rendered images (created on demand).
QString artifacts_dir();

// Renders `widget` with QWidget::grab(), saves it as <artifacts_dir>/<name>.png and returns it
// as ARGB32 so pixels can be read.
QImage render_and_save(QWidget& widget, const QString& name);

// Saves an image that came from elsewhere (a screenshot) under the same folder.
QString artifact_path(const QString& file_name);

// Colour distance, the largest difference of the three channels.
int colour_distance(const QColor& a, const QColor& b);

// The two ends of the bar gradient: purple has more red than green, cyan more green than red;
// both are strongly blue.
bool is_purplish(const QColor& c);
bool is_cyanish(const QColor& c);

std::string describe(const QColor& c);

// Replaces the wall clock of all Qt animations while it lives: time moves only by advance_ms().
// An endless idle animation keeps Qt's animation timer running throughout, so that Qt never
// restarts the clock mid-test (each restart may slip in a millisecond of wall time).
class ManualAnimationClock : public QAnimationDriver {
  public:
    ManualAnimationClock();
    ~ManualAnimationClock() override;

    // Lets animations that were just started join the clock (Qt starts them by a queued call),
    // then moves time forward by `ms` and updates every running animation.
    void advance_ms(int ms);

    // Time since Qt last started the clock, as Qt's own driver counts it.
    qint64 elapsed() const override { return now_ms_ - started_at_ms_; }

  protected:
    void start() override;

  private:
    qint64 now_ms_ = 0;
    qint64 started_at_ms_ = 0;
    QVariantAnimation keep_running_;
};

}  // namespace parlomi::test
