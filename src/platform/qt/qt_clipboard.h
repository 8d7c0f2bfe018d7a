#pragma once
// The clipboard through Qt, for processes that run a QGuiApplication. Qt's clipboard belongs to
// the GUI thread; a call from another thread is carried out there, and waits for it. On X11 the
// application keeps serving the text from its event loop.

#include "clipboard.h"

#include <chrono>

namespace parlomi::platform {

class QtClipboard final : public Clipboard {
  public:
    // How long a call from another thread waits for the GUI thread.
    static constexpr std::chrono::seconds kGuiThreadTimeout{5};

    void set_text(std::string_view text) override;
};

}  // namespace parlomi::platform
