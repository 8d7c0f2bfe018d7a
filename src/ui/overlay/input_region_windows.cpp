// Windows: the window's hit tests outside the area answer as transparent, through a native
// event filter of the application (HitTestFilter), so presses beside the pill reach the windows
// beneath while the pill keeps its own mouse handling (the drag).

#include "input_region.h"

#include "hit_test_filter.h"

#include <QCoreApplication>
#include <QObject>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>

namespace parlomi {

namespace {

// One filter per window, removed with the window. UI thread only.
std::map<const QWidget*, std::unique_ptr<HitTestFilter>>& filters() {
    static std::map<const QWidget*, std::unique_ptr<HitTestFilter>> installed;
    return installed;
}

void remove_filter(const QWidget* window) {
    auto& installed = filters();
    if (auto found = installed.find(window); found != installed.end()) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(found->second.get());
        }
        installed.erase(found);
    }
}

}  // namespace

bool set_input_region(QWidget& window, const QRect& area) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    const native::Rect<int> pill{area.left(), area.top(), area.right(), area.bottom()};
    auto& installed = filters();
    auto found = installed.find(&window);
    // A window whose native window was made again has a new handle: a new filter for it.
    if (found != installed.end() &&
        found->second->hwnd() != reinterpret_cast<native::Handle>(window.winId())) {
        remove_filter(&window);
        found = installed.end();
    }
    if (found == installed.end()) {
        auto filter = std::make_unique<HitTestFilter>(&window, pill);
        app->installNativeEventFilter(filter.get());
        installed.emplace(&window, std::move(filter));
        QObject::connect(&window, &QObject::destroyed, [key = &window] { remove_filter(key); });
        return true;
    }
    found->second->set_pill_rect(pill);
    return true;
}

void sync_window_system() {}

}  // namespace parlomi
