/*
 * Passes a widget's or a QWindow's native handle to the backdrop code on Windows; a null window is
 * ignored.
 */
#include "window_backdrop.h"

#include <QWidget>
#include <QWindow>

#ifdef Q_OS_WIN
#include "backdrop.h"
#endif

namespace parlomi {

// Both parameters are unused outside Windows, where the body is empty, hence the attributes.
void apply_blur([[maybe_unused]] QWidget* window, [[maybe_unused]] bool dark) {
#ifdef Q_OS_WIN
    if (window != nullptr) {
        // winId() creates the native window if there is none yet.
        native::apply_backdrop(native::system_window_api(),
                               reinterpret_cast<native::Handle>(window->winId()), dark);
    }
#endif
}

void apply_blur([[maybe_unused]] QWindow* window, [[maybe_unused]] bool dark) {
#ifdef Q_OS_WIN
    if (window != nullptr) {
        native::apply_backdrop(native::system_window_api(),
                               reinterpret_cast<native::Handle>(window->winId()), dark);
    }
#endif
}

}  // namespace parlomi
