#pragma once
// The input devices for the screens, listed off the UI thread and then served from memory,
// because asking the sound system can take seconds. A new list replaces the old one whole:
// readers see the previous list or the complete new one, never one being filled.
//
// With a microphone catalog (the sound server's microphones, by their own names) the list holds
// its microphones, their ids being what input_device stores; when the catalog cannot answer,
// or without one, it holds the audio library's devices with inputs, by index. The catalog's
// news of a microphone that came or went, and refresh(), list anew.

#include "microphone_catalog.h"

#include <QObject>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace parlomi {

// One device of the audio library's full list (inputs and outputs).
struct AudioDeviceEntry {
    int index = 0;  // position in the library's list; the value the setting input_device takes
    std::string name;
    int max_input_channels = 0;
};

// Asks the audio library for its devices; throws on failure.
using AudioDeviceLister = std::function<std::vector<AudioDeviceEntry>()>;

class AudioDeviceCache {
  public:
    // Where news of the list goes: `published` after each new list, `changed` when the catalog
    // says the microphones changed. Both are called on other threads; a queued call to `target`
    // is safe until detach().
    struct Listener {
        QObject* target = nullptr;
        std::function<void()> published;
        std::function<void()> changed;
    };

    explicit AudioDeviceCache(AudioDeviceLister lister,
                              std::shared_ptr<platform::MicrophoneCatalog> catalog = nullptr);

    // Lists the devices and publishes them as maps {"id", "name"} (microphones of the catalog
    // also with "default": whether it is the system's default), in the sound system's order;
    // logs how many. On failure logs the error and keeps what was there. Blocks for as long as
    // the sound system takes: run it on a worker thread.
    void preload();

    // preload() on the global thread pool; while one runs, another follows once it ends.
    // `self` is this cache (the work holds it).
    static void refresh(const std::shared_ptr<AudioDeviceCache>& self);

    // The last published list; null until the first successful preload.
    std::shared_ptr<const QVariantList> devices() const { return devices_.load(); }
    // The audio library's full list at the last preload (for carrying an old index over).
    std::vector<AudioDeviceEntry> library_devices() const;
    // The catalog's microphones at the last preload; empty without a catalog's answer.
    std::vector<platform::Microphone> microphones() const;

    // Starts telling `listener`. The first preload also starts watching the catalog for
    // microphones that come and go (where it cannot tell, refresh when the list is shown).
    void listen(Listener listener);
    // No call reaches the listener's target after this returns.
    void detach();

  private:
    struct Notice;  // the listener behind its lock, shared with the catalog's callback

    AudioDeviceLister lister_;
    std::shared_ptr<platform::MicrophoneCatalog> catalog_;
    std::shared_ptr<Notice> notice_;
    std::atomic<std::shared_ptr<const QVariantList>> devices_;
    mutable std::mutex lists_mutex_;
    std::vector<AudioDeviceEntry> library_;
    std::vector<platform::Microphone> microphones_;
    std::mutex refresh_mutex_;
    bool refreshing_ = false;
    bool again_ = false;
    std::once_flag watch_once_;
};

}  // namespace parlomi
