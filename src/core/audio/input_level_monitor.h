#pragma once
// The microphone's level while no recording runs, for a screen that lets the user set the noise
// gate by eye: a stream of its own on the input device that keeps nothing and only reports the
// level of each block (the level the silence detector compares with silence_threshold).
//
// start() and stop() come from one thread; the callback runs on the audio thread and must
// return at once (post the level elsewhere). The owner stops the monitor before a recording
// opens the device.

#include "input_device.h"

#include <functional>
#include <memory>
#include <string>

namespace parlomi::audio {

class PortAudioSession;

class InputLevelMonitor {
  public:
    // Gets the gate level (see vad_level in levels.h) of each 50 ms block.
    using LevelCallback = std::function<void(double level)>;

    static constexpr int kSampleRate = 16000;
    static constexpr unsigned long kBlockFrames = kSampleRate / 20;

    explicit InputLevelMonitor(LevelCallback callback);
    // Stops a running stream.
    ~InputLevelMonitor();
    InputLevelMonitor(const InputLevelMonitor&) = delete;
    InputLevelMonitor& operator=(const InputLevelMonitor&) = delete;

    // Opens the stream on `device` (see input_device.h). Returns false, with the reason in the
    // log, when it cannot; does nothing while running.
    bool start(const InputDevice& device);
    void stop();
    bool running() const { return stream_ != nullptr; }

  private:
    friend struct InputLevelMonitorCallback;  // PortAudio's callback, in the source file
    void deliver(const float* samples, unsigned long frames);

    LevelCallback callback_;
    std::shared_ptr<PortAudioSession> session_;
    void* stream_ = nullptr;  // PaStream
};

}  // namespace parlomi::audio
