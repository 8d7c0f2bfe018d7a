#include "app_clipboard.h"

#include "platform.h"
#include "qt_clipboard.h"

#include <QGuiApplication>

namespace parlomi::platform {

std::unique_ptr<Clipboard> make_clipboard() {
    // Where the session has a clipboard of its own that needs no window (Wayland's data
    // control), it serves: Qt's needs a recent input event of one of our windows there.
    if (session_facilities().native_clipboard) {
        return make_native_clipboard();
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        return std::make_unique<QtClipboard>();
    }
    return make_native_clipboard();
}

}  // namespace parlomi::platform
