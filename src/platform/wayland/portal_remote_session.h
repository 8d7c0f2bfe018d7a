#pragma once
// A session of the desktop portal's RemoteDesktop (org.freedesktop.portal.RemoteDesktop) that
// may send keys, started on first use and kept for the run: the desktop asks the user once,
// at the start, whether Parlomi may control the keyboard.
//
// Where the portal remembers an approval (version 2 and later: persist_mode and restore_token)
// the session asks for it to be kept until the user revokes it, and keeps the portal's token in
// a file of its own (readable by its owner only: whoever holds it gets keyboard control without
// being asked); the next run hands the token back and the desktop does not ask again. Each
// start gives a new token, which replaces the old one.
//
// Only on the thread that runs the Qt event loop of the D-Bus connection (the main thread).

#include <QString>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace parlomi::platform::wayland {

class PortalRemoteSession {
  public:
    // `token_file`: where the portal's restore token is kept between runs; empty: nowhere.
    explicit PortalRemoteSession(std::filesystem::path token_file);

    // The run's session, its token in the state folder given to set_state_folder().
    static PortalRemoteSession& of_this_run();

    // The session's handle; starts the session (the desktop may ask the user) when there is
    // none yet. Throws platform::Error: no portal, the user said no, no keyboard allowed.
    QString handle();

    // Sends one keysym's press (`pressed`) or release. Throws platform::Error; a session that
    // the desktop closed is started afresh at the next use.
    void keysym(std::uint32_t keysym, bool pressed);

  private:
    QString start(const std::string& restore_token);
    std::string stored_token() const;
    void store_token(const std::string& token) const;
    void forget_token() const;

    std::filesystem::path token_file_;
    std::recursive_mutex mutex_;
    QString handle_;
};

}  // namespace parlomi::platform::wayland
