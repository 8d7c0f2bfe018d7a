#pragma once
// The process's use of PortAudio: initialised when the first holder acquires it, terminated when
// the last one lets go. PortAudio reads the device list when it initialises, so devices that
// appear later are seen only after every holder has let go.

#include <memory>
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

  private:
    PortAudioSession();
    std::string error_;
};

// PortAudio's text for an error code, with the host's own message for host errors:
// "Invalid device [PaErrorCode -9996]".
std::string portaudio_error_text(int error);

}  // namespace parlomi::audio
