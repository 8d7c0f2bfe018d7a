#pragma once
// The process's use of PortAudio: initialised when the first holder acquires it, terminated when
// the last one lets go. PortAudio reads the device list when it initialises, so devices that
// appear later are seen only after every holder has let go, or after refresh_device_list(),
// which initialises PortAudio anew while no stream is open.
//
// Code that asks PortAudio for devices or opens a stream holds api_lock() meanwhile, and counts
// each stream it opens (stream_opened / stream_closed), so that a refresh never pulls the
// device list from under it and never ends a running stream.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace parlomi::audio {

class PortAudioSession {
  public:
    // Never null. When PortAudio failed to initialise, ok() is false and error() says why.
    static std::shared_ptr<PortAudioSession> acquire();

    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Held while asking PortAudio for devices and while opening a stream.
    static std::unique_lock<std::mutex> api_lock();
    // After a successful Pa_OpenStream (under api_lock), and after its Pa_CloseStream.
    static void stream_opened();
    static void stream_closed();
    static int open_streams();

    // Initialises PortAudio anew, so that its device list is the system's list now. Does
    // nothing while a stream is open (then it returns false) or when PortAudio is not in use.
    // Takes api_lock itself.
    static bool refresh_device_list();

  private:
    PortAudioSession();
    std::string error_;
};

// PortAudio's text for an error code, with the host's own message for host errors:
// "Invalid device [PaErrorCode -9996]".
std::string portaudio_error_text(int error);

}  // namespace parlomi::audio
