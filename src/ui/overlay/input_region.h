#pragma once
// Where a top-level window takes the mouse. On X11 the window's input shape is limited to one
// rectangle, so that presses elsewhere on the window go to the windows beneath while the
// window still paints there. Other systems answer hit tests through the window itself instead.

class QRect;
class QWidget;

namespace parlomi {

// Limits mouse input of the created top-level `window` to `area` (window coordinates). Returns
// false, changing nothing, where the system offers no such region.
bool set_input_region(QWidget& window, const QRect& area);

// Waits until the window system has handled every request sent so far (X11), so that a change
// of where the mouse goes applies to the very next press.
void sync_window_system();

}  // namespace parlomi
