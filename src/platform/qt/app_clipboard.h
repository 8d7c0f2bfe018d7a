#pragma once
// The clipboard for this process: Qt's while a QGuiApplication exists (Qt then serves the
// content, as X11 requires of the application that set it), the system's own otherwise.

#include "clipboard.h"

#include <memory>

namespace parlomi::platform {

std::unique_ptr<Clipboard> make_clipboard();

}  // namespace parlomi::platform
