#pragma once
// The system clipboard.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlomi::platform {

// What the clipboard held: each format (a MIME type) with its bytes, in the order offered.
struct ClipboardContent {
    std::vector<std::pair<std::string, std::string>> formats;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Replaces the clipboard's content with UTF-8 text, offered as Unicode text. The text stays
    // on the clipboard after the call returns. Throws platform::Error.
    virtual void set_text(std::string_view text) = 0;

    // What the clipboard holds now, for restore() later: every format this clipboard can read
    // back. Null when it cannot read the clipboard at all. Throws platform::Error.
    virtual std::shared_ptr<const ClipboardContent> save() { return nullptr; }

    // Puts saved content back (an empty one empties the clipboard). Throws platform::Error.
    virtual void restore(const ClipboardContent& content) { (void)content; }

    // Whether reads() counts anything: this clipboard sees other applications ask for what it
    // holds.
    virtual bool sees_reads() const { return false; }
    // How often other applications have asked for the content this process put on the
    // clipboard (the list of its formats not counted), since the process started. Any thread.
    virtual std::uint64_t reads() const { return 0; }
};

}  // namespace parlomi::platform
