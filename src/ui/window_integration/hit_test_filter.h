#pragma once
// Hit testing of the overlay as a native event filter of the application (Windows): hit tests
// of the overlay outside the pill answer as transparent, so clicks there reach the windows
// beneath; inside the pill the window's own mouse handling (its drag) applies. The pill is
// a fixed rectangle in the window's logical coordinates, not scaled with the DPI.
//
// Installed with QCoreApplication::installNativeEventFilter(); UI thread only.

#include "hit_test_rule.h"

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

namespace parlomi {

class HitTestFilter : public QAbstractNativeEventFilter {
  public:
    // Takes the overlay's window id now, which creates its native window if needed; without
    // a window the id is 0 and no message is ever handled.
    // `pill` is the area that keeps the window's own mouse handling, in its logical coordinates.
    explicit HitTestFilter(QWidget* overlay_window,
                           const native::Rect<int>& pill = native::kPillRect);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    native::Handle hwnd() const { return hwnd_; }
    const native::Rect<int>& pill_rect() const { return pill_rect_; }
    void set_pill_rect(const native::Rect<int>& pill) { pill_rect_ = pill; }

  private:
    QPointer<QWidget> overlay_;
    native::Handle hwnd_ = nullptr;
    native::Rect<int> pill_rect_ = native::kPillRect;
};

}  // namespace parlomi
