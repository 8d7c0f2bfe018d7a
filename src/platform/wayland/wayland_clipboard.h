#pragma once
// The clipboard through the compositor's data-control protocol (zwlr_data_control_manager_v1,
// wlroots compositors and KWin), which needs neither a window nor the keyboard focus. What this
// process puts on the clipboard is served from its own connection for as long as it is the
// clipboard's content (until another application replaces it), so a paste can read it at any
// time; each such read is counted.

#include "clipboard.h"

namespace parlomi::platform::wayland {

class WaylandClient;

class WaylandClipboard : public Clipboard {
  public:
    // Throws platform::Error when the compositor has no data control.
    explicit WaylandClipboard(WaylandClient& client);

    void set_text(std::string_view text) override;
    std::shared_ptr<const ClipboardContent> save() override;
    void restore(const ClipboardContent& content) override;
    bool sees_reads() const override { return true; }
    std::uint64_t reads() const override;

  private:
    WaylandClient& client_;
};

}  // namespace parlomi::platform::wayland
