#pragma once
// How often other applications have asked for what this process put on the clipboard: on X11,
// a native event filter counts the requests for the CLIPBOARD selection (apart from the list of
// formats, which a client may ask for without pasting) that reach Qt, which then answers them.
// Elsewhere it cannot tell.
//
// install() on the GUI thread; the rest from any thread.

#include <atomic>
#include <cstdint>

namespace parlomi::platform {

class ClipboardReads {
  public:
    static ClipboardReads& instance();

    // Starts watching, once; later calls do nothing.
    void install();
    // Whether requests can be seen on this platform (after install()).
    bool can_tell() const { return can_tell_.load(); }
    std::uint64_t count() const { return count_.load(); }

    // For the filter.
    void request_seen() { count_.fetch_add(1); }

  private:
    bool installed_ = false;
    std::atomic<bool> can_tell_{false};
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace parlomi::platform
