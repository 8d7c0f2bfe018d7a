// The bridge's device list from the real PortAudio: in the test desktop its virtual microphone
// is listed; without a sound server the list is empty but still cached.

#include "bridge_test_support.h"
#include "console_capture.h"
#include "log_capture.h"

#include <portaudio.h>

#include <cstdlib>
#include <iostream>
#include <thread>

namespace parlomi {
namespace {

// PortAudio's input devices, asked directly.
QVariantList inputs_as_portaudio_lists_them() {
    QVariantList inputs;
    if (Pa_Initialize() != paNoError) {
        return inputs;
    }
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0) {
            inputs.append(QVariantMap{{QStringLiteral("id"), i},
                                      {QStringLiteral("name"), QString::fromUtf8(info->name)}});
        }
    }
    Pa_Terminate();
    return inputs;
}

TEST(UIBridgeWithPortAudio, PreloadCachesTheInputDevices) {
    const QVariantList expected = inputs_as_portaudio_lists_them();
    const bool virtual_microphone = std::getenv("PARLOMI_HARNESS") != nullptr;
    std::cout << "PortAudio lists " << expected.size() << " input device(s)"
              << (virtual_microphone ? " with the virtual microphone" : " with no sound server")
              << std::endl;
    if (virtual_microphone) {
        EXPECT_FALSE(expected.isEmpty()) << "the test desktop's microphone is not listed";
    }

    test::BridgeWorld world;
    BridgeServices services = default_bridge_services();
    services.settings = world.store.get();
    services.microphones = nullptr;  // the audio library's own list, the fallback
    UIBridge bridge(services);
    {
        test::ConsoleCapture out;
        EXPECT_TRUE(bridge.getAudioDevices().isEmpty());
        EXPECT_EQ(out.lines().back(), "[Bridge] No cached devices yet! Returning empty list.");
    }

    test::LogCapture log;
    std::thread([&bridge] { bridge.preload_audio_devices(); }).join();
    const std::string found = std::to_string(expected.size()) + " found";
    EXPECT_EQ(log.count("Audio devices preloaded: " + found), 1);

    test::ConsoleCapture out;
    EXPECT_EQ(bridge.getAudioDevices(), expected);
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"[Bridge] getAudioDevices called.",
                                        "[Bridge] Returning cached devices (" + found + ")"}));
}

}  // namespace
}  // namespace parlomi
