#pragma once
// The clipboard through Qt, for processes that run a QGuiApplication. Qt's clipboard belongs to
// the GUI thread; a call from another thread is carried out there, and waits for it. On X11 the
// application keeps serving the text from its event loop, and sees each request for it
// (reads()).

#include "clipboard.h"

#include <chrono>

namespace parlomi::platform {

class QtClipboard final : public Clipboard {
  public:
    // How long a call from another thread waits for the GUI thread.
    static constexpr std::chrono::seconds kGuiThreadTimeout{5};

    QtClipboard();

    void set_text(std::string_view text) override;
    std::shared_ptr<const ClipboardContent> save() override;
    void restore(const ClipboardContent& content) override;
    bool sees_reads() const override;
    std::uint64_t reads() const override;
};

}  // namespace parlomi::platform
