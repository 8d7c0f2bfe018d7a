#pragma once
// The microphones as PortAudio names them, for systems where those are the devices' own names
// (Windows: MME and WASAPI give "Microphone (USB Audio Device)"), and where no sound server
// lists them. The inputs of the default host API, each by its name, which is also its id.
//
// PortAudio reads its device list when it starts: each listing starts it anew while no stream
// is open, so that a microphone plugged in meanwhile is seen (while one is open, the list is
// the one of its start). It cannot tell when a microphone comes or goes.

#include "microphone_catalog.h"

namespace parlomi {

class PortAudioMicrophones : public platform::MicrophoneCatalog {
  public:
    std::vector<platform::Microphone> list() override;
    bool watch(std::function<void()> /*changed*/) override { return false; }
};

}  // namespace parlomi
