// Processor share of an application that holds the overlay pill, the visualizer's 16 ms timer
// included. Three separate processes each run their event loop for the same wall time:
//   baseline  a QApplication with no window
//   hidden    the overlay constructed and never shown
//   shown     the overlay shown, level 0 (the idle shimmer)
//   unshadowed  as shown, with the pill's drop shadow removed: how much of the repaint cost is
//             the shadow effect, which re-renders the whole pill for every visualizer frame
// The share is user + system processor time over wall time, in percent of one core, measured
// after start-up. On X11 the X server's own work is not counted.
//
//   bench_overlay_cpu [seconds]     (default 10; offscreen platform unless DISPLAY is set)
// Settings come from PARLOMI_HOME when set, else from a scratch folder with the defaults.

#include "audio_visualizer.h"
#include "modern_frame.h"
#include "overlay_window.h"
#include "temp_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return QObject::eventFilter(watched, event);
    }
};

int run_mode(const std::string& mode, int seconds, int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);

    PaintCounter counter;
    std::unique_ptr<parlomi::OverlayWindow> overlay;
    if (mode != "baseline") {
        overlay = std::make_unique<parlomi::OverlayWindow>();
        overlay->visualizer()->installEventFilter(&counter);
        overlay->update_visualizer(0.0f);
        if (mode == "unshadowed") {
            overlay->findChild<parlomi::ModernFrame*>()->setGraphicsEffect(nullptr);
        }
        if (mode != "hidden") {
            overlay->show();
        }
    }
    // Let start-up work (window creation, first paints, font loading) settle before measuring.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) {
        app.processEvents(QEventLoop::AllEvents, 50);
    }
    counter.paints = 0;

    const double cpu_start = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double wall_s = wall.nsecsElapsed() / 1e9;
    const double cpu_s = cpu_seconds() - cpu_start;

    std::printf("%-10s %-10s %8.1f %9.3f %8.2f %%  %7.1f\n", mode.c_str(),
                QApplication::platformName().toUtf8().constData(), wall_s, cpu_s,
                100.0 * cpu_s / wall_s, counter.paints / wall_s);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--mode") == 0) {
        const int seconds = argc >= 4 ? std::atoi(argv[3]) : 10;
        return run_mode(argv[2], seconds, argc, argv);
    }
    const std::string seconds = argc >= 2 ? argv[1] : "10";
    // The overlay reads its settings from the store; keep the store's file out of the tree.
    std::unique_ptr<parlomi::test::TempFolder> home;
    if (const char* set = std::getenv("PARLOMI_HOME"); set == nullptr || *set == 0) {
        home = std::make_unique<parlomi::test::TempFolder>();
        setenv("PARLOMI_HOME", home->path().c_str(), 1);
    }
    std::printf("overlay processor share, %s s per process\n", seconds.c_str());
    std::printf("%-10s %-10s %8s %9s %10s  %7s\n", "mode", "platform", "wall s", "cpu s", "share",
                "paints/s");
    std::fflush(stdout);
    for (const char* mode : {"baseline", "hidden", "shown", "unshadowed"}) {
        const pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", argv[0], "--mode", mode, seconds.c_str(),
                  static_cast<char*>(nullptr));
            std::perror("exec");
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s run failed\n", mode);
            return 1;
        }
    }
    return 0;
}
