#pragma once
// The input devices for the screens, listed once off the UI thread and then served from memory,
// because asking the audio library can take seconds. A new list replaces the old one whole:
// readers see the previous list or the complete new one, never one being filled.

#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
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
    explicit AudioDeviceCache(AudioDeviceLister lister) : lister_(std::move(lister)) {}

    // Lists the devices and publishes those with input channels as maps {"id", "name"}, in the
    // library's order; logs how many. On failure logs the error and keeps what was there.
    // Blocks for as long as the library takes: run it on a worker thread.
    void preload();

    // The last published list; null until the first successful preload.
    std::shared_ptr<const QVariantList> devices() const { return devices_.load(); }

  private:
    AudioDeviceLister lister_;
    std::atomic<std::shared_ptr<const QVariantList>> devices_;
};

}  // namespace parlomi
