#pragma once
// The microphones as the desktop's sound settings show them: each one's own name ("Built-in
// Audio Analog Stereo", "USB Headset"), the id under which the setting input_device keeps it,
// and which one is the system's default. Where the sound system can tell, the catalog also says
// when a microphone comes or goes, so that a list on screen follows without a restart.

#include <functional>
#include <string>
#include <vector>

namespace parlomi::platform {

struct Microphone {
    std::string id;    // stable while the device exists: what input_device stores
    std::string name;  // what the user sees
    bool is_default = false;
    bool operator==(const Microphone&) const = default;
};

class MicrophoneCatalog {
  public:
    virtual ~MicrophoneCatalog() = default;

    // The microphones now, in the sound system's order. May block for a moment (at most a few
    // seconds when the sound server does not answer): call it off the UI thread. Throws
    // std::runtime_error when the sound system cannot be asked.
    virtual std::vector<Microphone> list() = 0;

    // From now on `changed` is called, on a thread of the catalog's, whenever a microphone
    // comes or goes, or the default changes (also when the sound server goes away or comes
    // back); it must return at once. Returns false when this catalog cannot tell: then the
    // list is asked for again whenever it is shown. Call once.
    virtual bool watch(std::function<void()> changed) = 0;
};

}  // namespace parlomi::platform
