#pragma once
// The frosted-glass backdrop of a window on Windows: a dark (or light) frame and the system's
// blurred transient backdrop, or the older acrylic accent where the system lacks it. On other
// systems it does nothing. Nothing is reported. UI thread only.

class QWidget;
class QWindow;

namespace parlomi {

void apply_blur(QWidget* window, bool dark = true);
void apply_blur(QWindow* window, bool dark = true);

}  // namespace parlomi
