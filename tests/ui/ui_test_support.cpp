/*
 * Renders widgets to image files, classifies colours and drives Qt's animations by hand. Image
 * paths go through one folder that is created on first use. The clock keeps its own millisecond
 * count, which Qt reads through elapsed() whenever advance_ms() moves it.
 */
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace parlomi::test {

QString artifacts_dir() {
    static const QString dir = [] {
        const QString path = QString::fromUtf8(PARLOMI_UI_ARTIFACTS);
        QDir().mkpath(path);
        return path;
    }();
    return dir;
}

QString artifact_path(const QString& file_name) {
    return artifacts_dir() + '/' + file_name;
}

QImage render_and_save(QWidget& widget, const QString& name) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.save(artifact_path(name + QStringLiteral(".png")));
    return image;
}

// Alpha is ignored: (10, 20, 30) and (12, 15, 30) are 5 apart.
int colour_distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// #7000ff passes: blue 255 is over 150, and red 112 is over green 0 + 40.
bool is_purplish(const QColor& c) {
    return c.blue() > 150 && c.red() > c.green() + 40;
}
bool is_cyanish(const QColor& c) {
    return c.blue() > 150 && c.green() > c.red() + 40;
}

std::string describe(const QColor& c) {
    std::ostringstream s;
    s << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
    return s.str();
}

ManualAnimationClock::ManualAnimationClock() {
    install();
    keep_running_.setStartValue(0.0);
    keep_running_.setEndValue(1.0);
    keep_running_.setDuration(1000);
    // A loop count of -1 repeats forever.
    keep_running_.setLoopCount(-1);
    keep_running_.start();
    advance_ms(1);  // absorbs whatever wall time Qt counted while starting
}

ManualAnimationClock::~ManualAnimationClock() {
    keep_running_.stop();
    uninstall();
}

void ManualAnimationClock::start() {
    // Makes elapsed() begin at zero again, while `now_ms_` keeps counting.
    started_at_ms_ = now_ms_;
    QAnimationDriver::start();
}

void ManualAnimationClock::advance_ms(int ms) {
    // Two queued hops: the animation joins Qt's animation timer, which then starts the clock.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The count must move first, because advance() makes Qt read elapsed() to update the
    // animations.
    now_ms_ += ms;
    advance();
}

}  // namespace parlomi::test
