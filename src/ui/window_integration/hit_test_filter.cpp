/*
 * Answers hit-test messages for one overlay window by handing each native message to
 * filter_hit_test() with the pill and a global-to-local mapping.
 */
#include "hit_test_filter.h"

namespace parlomi {

HitTestFilter::HitTestFilter(QWidget* overlay_window, const native::Rect<int>& pill)
    : overlay_(overlay_window), pill_rect_(pill) {
    if (overlay_window != nullptr) {
        hwnd_ = reinterpret_cast<native::Handle>(overlay_window->winId());
    }
}

bool HitTestFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType != "windows_generic_MSG" || message == nullptr || hwnd_ == nullptr) {
        return false;
    }
    const auto& msg = *static_cast<const native::MessageRecord*>(message);
    const auto answer =
        native::filter_hit_test(msg, hwnd_, pill_rect_, [this](native::Point global) {
            // The QPointer turns null once the overlay is destroyed, while hwnd_ keeps its value,
            // so this check prevents a call through a dead widget.
            if (!overlay_) {
                return global;
            }
            const QPoint local = overlay_->mapFromGlobal(QPoint(global.x, global.y));
            return native::Point{local.x(), local.y()};
        });
    // No answer means Qt goes on handling the message as usual.
    if (!answer) {
        return false;
    }
    if (result != nullptr) {
        *result = static_cast<qintptr>(*answer);
    }
    return true;
}

}  // namespace parlomi
