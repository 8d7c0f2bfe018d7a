/*
 * Lists the sound server's sources and tells a watcher when they change, over one connection that
 * a libpulse main loop serves on its own thread. list() and watch() take the loop's lock, connect
 * if needed, and poll for replies, letting go of the lock in between. The callbacks run on the
 * loop's thread under the same lock, which guards context_, retry_, changed_ and the two flags.
 * Once watch() has set watching_, on_state subscribes on each new connection and arms a timer when
 * one is lost, and on_retry connects again.
 */
#include "pulse_microphone_catalog.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace parlomi::platform::linux_audio {
namespace {

// The server's reply to one listing.
struct Listing {
    std::string default_source;
    bool server_done = false;
    std::vector<Microphone> sources;
    bool sources_done = false;
};

std::string context_error(pa_context* context) {
    return context != nullptr ? pa_strerror(pa_context_errno(context)) : "no connection";
}

}  // namespace

struct PulseMicrophoneCatalog::Callbacks {
    static void on_state(pa_context* /*context*/, void* self) {
        auto& catalog = *static_cast<PulseMicrophoneCatalog*>(self);
        const pa_context_state_t state = pa_context_get_state(catalog.context_);
        if (state == PA_CONTEXT_READY && catalog.watching_) {
            catalog.subscribe();
            catalog.reached_ = true;
            catalog.notify();  // the server is (back) there
        } else if (!PA_CONTEXT_IS_GOOD(state) && catalog.watching_) {
            // Told once when it goes, not at every attempt that finds it still away.
            if (catalog.reached_) {
                catalog.reached_ = false;
                catalog.notify();  // its microphones went with it
            }
            catalog.schedule_retry();
        }
        pa_threaded_mainloop_signal(catalog.loop_, 0);
    }

    static void on_event(pa_context* /*context*/, pa_subscription_event_type_t type,
                         uint32_t /*index*/, void* self) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A source changes on every stream that starts or stops on it: only its coming and
        // going counts, and a change of the server's defaults.
        if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE) ||
            facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            static_cast<PulseMicrophoneCatalog*>(self)->notify();
        }
    }

    // Runs once per arming; the timer goes on only if a failure arms it again, either here or
    // through on_state when the attempt fails later.
    static void on_retry(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                         const struct timeval* /*when*/, void* self) {
        auto& catalog = *static_cast<PulseMicrophoneCatalog*>(self);
        if (!catalog.connected() && catalog.watching_) {
            try {
                catalog.start_connecting();  // on_state subscribes and tells of the change
            } catch (const std::exception&) {
                catalog.schedule_retry();
            }
        }
    }

    // A null `info` means that the query failed; the flag is set all the same so that list() stops
    // waiting.
    static void on_server(pa_context* /*context*/, const pa_server_info* info, void* data) {
        auto& listing = *static_cast<Listing*>(data);
        if (info != nullptr && info->default_source_name != nullptr) {
            listing.default_source = info->default_source_name;
        }
        listing.server_done = true;
    }

    static void on_source(pa_context* /*context*/, const pa_source_info* info, int eol,
                          void* data) {
        auto& listing = *static_cast<Listing*>(data);
        // `eol` is positive after the last source and negative on an error; both end the listing.
        if (eol != 0 || info == nullptr) {
            listing.sources_done = true;
            return;
        }
        const std::string name = info->name != nullptr ? info->name : "";
        if (name.empty()) {
            return;
        }
        listing.sources.push_back(Microphone{
            .id = name,
            .name = info->description != nullptr && info->description[0] != '\0' ? info->description
                                                                                 : name,
            // Kept for now to let the default through; sorted out once the list is complete.
            .is_default = info->monitor_of_sink != PA_INVALID_INDEX,
        });
    }
};

// Starts the loop but does not connect. On failure loop_ stays null, which makes list() throw,
// watch() return false and the destructor do nothing.
PulseMicrophoneCatalog::PulseMicrophoneCatalog() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_free(loop_);
        }
        loop_ = nullptr;
    }
}

PulseMicrophoneCatalog::~PulseMicrophoneCatalog() {
    if (loop_ == nullptr) {
        return;
    }
    // Removing the timer and the callbacks under the lock leaves the loop's thread no way back
    // into this object. The lock must be released before the stop, which waits for that thread to
    // end and would otherwise deadlock.
    pa_threaded_mainloop_lock(loop_);
    watching_ = false;
    if (retry_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
    }
    drop_connection();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Called with the lock held and returns with it held. `done` is tested before the clock, so a
// condition that already holds costs no wait. Each call has its own 3 s, so a list() that must
// first connect may take about 6 s.
template <typename Done>
bool PulseMicrophoneCatalog::wait_for(Done done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kReplySeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The server's replies arrive on the loop's thread, which needs the lock.
        pa_threaded_mainloop_unlock(loop_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pa_threaded_mainloop_lock(loop_);
    }
    return true;
}

bool PulseMicrophoneCatalog::connected() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseMicrophoneCatalog::drop_connection() {
    if (context_ == nullptr) {
        return;
    }
    // Disconnecting changes the context's state; with on_state still attached, that would be taken
    // for a lost server and would arm a retry.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseMicrophoneCatalog::start_connecting() {
    drop_connection();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Parlomi");
    if (context_ == nullptr) {
        throw std::runtime_error("cannot reach the sound server (no PulseAudio context)");
    }
    pa_context_set_state_callback(context_, &Callbacks::on_state, this);
    // The server given by PULSE_SERVER or the desktop's configuration; never one started here.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const std::string why = context_error(context_);
        drop_connection();
        throw std::runtime_error("cannot reach the sound server: " + why);
    }
}

void PulseMicrophoneCatalog::ensure_connected() {
    if (connected()) {
        return;
    }
    start_connecting();
    const bool settled = wait_for([this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!connected()) {
        const std::string why =
            settled ? context_error(context_) : std::string("it does not answer");
        drop_connection();
        throw std::runtime_error("cannot reach the sound server: " + why);
    }
}

void PulseMicrophoneCatalog::subscribe() {
    pa_context_set_subscribe_callback(context_, &Callbacks::on_event, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
}

void PulseMicrophoneCatalog::schedule_retry() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kRetrySeconds * PA_USEC_PER_SEC));
    // One timer is created and then re-armed, so repeated losses do not pile up timers. The delay
    // is 2.0 * 1,000,000 = 2,000,000 microseconds from now.
    if (retry_ == nullptr) {
        retry_ = api->time_new(api, &when, &Callbacks::on_retry, this);
    } else {
        api->time_restart(retry_, &when);
    }
}

// Runs the watcher's function on the loop's thread with the lock held. That function must return
// soon and must not call list() or watch(), which take the lock and wait for replies that only
// this thread can deliver.
void PulseMicrophoneCatalog::notify() {
    if (changed_) {
        changed_();
    }
}

std::vector<Microphone> PulseMicrophoneCatalog::list() {
    if (loop_ == nullptr) {
        throw std::runtime_error("cannot reach the sound server (no PulseAudio main loop)");
    }
    pa_threaded_mainloop_lock(loop_);
    Listing listing;
    pa_operation* server = nullptr;
    pa_operation* sources = nullptr;
    std::string failure;
    // Errors are gathered in `failure` and thrown after the unlock, since the lock is released by
    // hand and not by a guard.
    try {
        ensure_connected();
        server = pa_context_get_server_info(context_, &Callbacks::on_server, &listing);
        sources = pa_context_get_source_info_list(context_, &Callbacks::on_source, &listing);
        if (server == nullptr || sources == nullptr) {
            failure = "the sound server refused the listing: " + context_error(context_);
        } else if (!wait_for([&] { return listing.server_done && listing.sources_done; })) {
            failure = "the sound server does not answer";
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Done after a timeout too, still under the lock: the callbacks hold a pointer to the local
    // `listing`, and a late reply would write to it after this function has returned.
    for (pa_operation* op : {server, sources}) {
        if (op != nullptr) {
            pa_operation_cancel(op);  // no callback reaches `listing` after this
            pa_operation_unref(op);
        }
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    std::vector<Microphone> microphones;
    for (Microphone& source : listing.sources) {
        // Up to here is_default means "is a monitor". A monitor that is not the default gives
        // monitor = true and is_default = false and is dropped; a microphone gives monitor = false
        // and stays either way.
        const bool monitor = source.is_default;
        source.is_default = source.id == listing.default_source;
        if (!monitor || source.is_default) {
            microphones.push_back(std::move(source));
        }
    }
    return microphones;
}

bool PulseMicrophoneCatalog::watch(std::function<void()> changed) {
    if (loop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    changed_ = std::move(changed);
    // Set before connecting so that on_state acts on this attempt; `changed` may therefore run
    // before watch() returns.
    watching_ = true;
    try {
        ensure_connected();
        // Needed when list() has already connected: on_state saw that connection become ready
        // before watching_ was set and did not subscribe.
        subscribe();
        reached_ = true;
    } catch (const std::exception&) {
        schedule_retry();  // the server may come later
    }
    pa_threaded_mainloop_unlock(loop_);
    return true;
}

}  // namespace parlomi::platform::linux_audio
