#pragma once
// The microphones of the sound server through libpulse's introspection: the sources with their
// descriptions (what the desktop's sound settings show), the server's default source, and its
// events for sources that come and go. PipeWire's PulseAudio server answers the same calls.
//
// Monitors of outputs are left out (the desktop's settings hide them too), unless one is the
// default source. The catalog keeps one connection on a thread of its own; a server that goes
// away is told as a change and tried again every few seconds while somebody watches.

#include "microphone_catalog.h"

#include <functional>
#include <string>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace parlomi::platform::linux_audio {

class PulseMicrophoneCatalog : public MicrophoneCatalog {
  public:
    // How long a call waits for the server before it counts as away.
    static constexpr double kReplySeconds = 3.0;
    // How often a lost server is tried again while watched.
    static constexpr double kRetrySeconds = 2.0;

    PulseMicrophoneCatalog();
    ~PulseMicrophoneCatalog() override;
    PulseMicrophoneCatalog(const PulseMicrophoneCatalog&) = delete;
    PulseMicrophoneCatalog& operator=(const PulseMicrophoneCatalog&) = delete;

    std::vector<Microphone> list() override;
    bool watch(std::function<void()> changed) override;

  private:
    struct Callbacks;  // libpulse's callbacks, in the source file

    // All with the main loop's lock held.
    bool connected() const;
    // Connects when not connected; waits up to kReplySeconds. Throws with the reason.
    void ensure_connected();
    // Starts connecting without waiting (the loop's own thread cannot wait). Throws when that
    // fails at once.
    void start_connecting();
    void drop_connection();
    void subscribe();
    void schedule_retry();
    void notify();
    // Waits (letting the loop run) until `done` holds or the time is up.
    template <typename Done>
    bool wait_for(Done done);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    std::function<void()> changed_;
    bool watching_ = false;
    bool reached_ = false;  // the server answered since it was last told as away
};

}  // namespace parlomi::platform::linux_audio
