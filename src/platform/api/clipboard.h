#pragma once
// The system clipboard.

#include <string_view>

namespace parlomi::platform {

class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Replaces the clipboard's content with UTF-8 text, offered as Unicode text. The text stays
    // on the clipboard after the call returns. Throws platform::Error.
    virtual void set_text(std::string_view text) = 0;
};

}  // namespace parlomi::platform
