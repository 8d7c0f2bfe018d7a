#pragma once
// The Win32 clipboard, for processes without Qt. The text is placed as CF_UNICODETEXT.

#include "clipboard.h"

namespace parlomi::platform::win {

class WinClipboard final : public Clipboard {
  public:
    void set_text(std::string_view text) override;
};

}  // namespace parlomi::platform::win
