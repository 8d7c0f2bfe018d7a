#include "app_clipboard.h"

#include "platform.h"
#include "qt_clipboard.h"

#include <QGuiApplication>

namespace parlomi::platform {

std::unique_ptr<Clipboard> make_clipboard() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        return std::make_unique<QtClipboard>();
    }
    return make_native_clipboard();
}

}  // namespace parlomi::platform
