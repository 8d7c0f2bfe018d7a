#pragma once
// Key synthesis through the desktop portal's RemoteDesktop (org.freedesktop.portal
// .RemoteDesktop), for Wayland desktops without a virtual-keyboard protocol (GNOME, KDE
// Plasma). One portal session serves the whole run (portal_remote_session.h): the desktop asks
// the user once, at the first use, whether Parlomi may send keys, or never again where it
// remembers the approval. Keys travel as keysyms; the desktop drops keysyms
// that its keyboard layout has no key for, so text beyond the layout goes by the clipboard.
//
// The portal's answers arrive through the Qt event loop of the main thread: calls from other
// threads (the injector's worker) are handed to it and wait, so that loop must be running.

#include "key_synthesizer.h"

namespace parlomi::platform::wayland {

class PortalRemoteSession;

class PortalKeySynthesizer final : public KeySynthesizer {
  public:
    // Through the run's one portal session.
    PortalKeySynthesizer();
    // Through `session`, which must outlive this.
    explicit PortalKeySynthesizer(PortalRemoteSession& session);

    // The RemoteDesktop portal's version on the session bus; 0 when there is none.
    static unsigned portal_version();

    void send_combination(std::string_view hotkey) override;
    // Throw platform::Refused when the user did not allow the keys (the application then
    // finds the reason in text_delivery_obstacle()), platform::Error on other failures.
    void type_text(std::string_view text, std::chrono::microseconds pause) override;

  private:
    PortalRemoteSession& session_;
};

}  // namespace parlomi::platform::wayland
