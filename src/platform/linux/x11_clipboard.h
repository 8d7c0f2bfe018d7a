#pragma once
// The CLIPBOARD selection on X11 without a toolkit. On X11 the clipboard's content stays with
// the application that set it: a thread of this process owns the selection and answers every
// request for it until another application takes the clipboard.

#include "clipboard.h"

namespace parlomi::platform::x11 {

class X11Clipboard final : public Clipboard {
  public:
    void set_text(std::string_view text) override;
};

}  // namespace parlomi::platform::x11
