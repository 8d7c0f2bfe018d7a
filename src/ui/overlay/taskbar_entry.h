#pragma once
// Keeps a window out of the desktop's task bar and pager (the status pill is no window to
// switch to). On X11 through the window's _NET_WM_STATE; elsewhere the tool-window kind the
// toolkit gives it already does that, or nothing can.

class QWidget;

namespace parlomi {

// For a created top-level `window` that is about to be mapped (from its show event).
void keep_off_taskbar(QWidget& window);

}  // namespace parlomi
