// The bridge's device list from the real PortAudio: in the test desktop its virtual microphone
// is listed; without a sound server the list is empty but still cached.

#include "../audio/virtual_microphone.h"
#include "bridge_test_support.h"
#include "console_capture.h"
#include "log_capture.h"
#include "portaudio_microphones.h"

#include <QSignalSpy>

#include <portaudio.h>

#include <algorithm>
#include <csignal>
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

// Before the tests that restart the sound server: PortAudio 19.6's ALSA host API, started anew
// in a process that saw the server restart, was seen to fail its own assertion on the default
// input (which is one reason the application never starts PortAudio anew on Linux, where the
// sound server lists the microphones).
TEST(PortAudioMicrophones, TheDefaultHostApisInputsByNameEachItsOwnId) {
    // Where the system has no catalog of its own (Windows) PortAudio's names are the
    // microphones' names; here they are ALSA's, which is enough to check the listing itself.
    PortAudioMicrophones catalog;
    EXPECT_FALSE(catalog.watch([] {})) << "PortAudio cannot tell of a microphone plugged in";
    const std::vector<platform::Microphone> first = catalog.list();
    const std::vector<platform::Microphone> again = catalog.list();  // PortAudio started anew
    EXPECT_EQ(first, again);
    const QVariantList expected = inputs_as_portaudio_lists_them();
    ASSERT_EQ(first.size(), static_cast<std::size_t>(expected.size()))
        << "ALSA is the only host API with inputs here";
    int defaults = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].id, first[i].name);
        EXPECT_EQ(QString::fromStdString(first[i].name),
                  expected[static_cast<int>(i)].toMap().value(QStringLiteral("name")).toString());
        defaults += first[i].is_default ? 1 : 0;
    }
    if (std::getenv("PARLOMI_HARNESS") != nullptr) {
        EXPECT_EQ(defaults, 1) << "one of them is the default input";
    }
}

// The names in the bridge's list, "id=name" each.
std::vector<std::string> listed(const UIBridge& bridge) {
    std::vector<std::string> names;
    test::ConsoleCapture out;
    for (const QVariant& item : bridge.getAudioDevices()) {
        const QVariantMap map = item.toMap();
        names.push_back(map.value(QStringLiteral("id")).toString().toStdString() + "=" +
                        map.value(QStringLiteral("name")).toString().toStdString());
    }
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(UIBridgeWithTheSoundServer, ListsTheMicrophonesByTheirNamesAndFollowsOnesPluggedInAndOut) {
    if (std::getenv("PARLOMI_HARNESS") == nullptr) {
        GTEST_SKIP() << "needs the harness's sound server";
    }
    test::BridgeWorld world;
    BridgeServices services = default_bridge_services();
    services.settings = world.store.get();
    UIBridge bridge(services);
    QSignalSpy changed(&bridge, &UIBridge::audioDevicesChanged);
    bridge.preload_audio_devices_in_background();
    ASSERT_TRUE(test::process_events_until([&] { return changed.count() > 0; }, 10000));
    // The harness's microphone by its description; the outputs' monitors are left out.
    std::vector<std::string> names = listed(bridge);
    EXPECT_EQ(names, std::vector<std::string>{"vmic=VirtualMic"});
    EXPECT_TRUE(bridge.getAudioDevices().at(0).toMap().value(QStringLiteral("default")).toBool());

    // Plugged in while the bridge runs: the server tells, the list follows by itself.
    auto extra = std::make_unique<test::ExtraMicrophone>("parlomi_usb_mic", "USB Headset Mic");
    ASSERT_TRUE(extra->plugged());
    ASSERT_TRUE(test::process_events_until(
        [&] { return has(listed(bridge), "parlomi_usb_mic=USB Headset Mic"); }, 10000))
        << "a microphone plugged in did not appear";
    // The desktop makes it the default: the list says so.
    auto is_default = [&](const char* id) {
        for (const QVariant& item : bridge.getAudioDevices()) {
            const QVariantMap map = item.toMap();
            if (map.value(QStringLiteral("id")).toString() == QLatin1String(id)) {
                return map.value(QStringLiteral("default")).toBool();
            }
        }
        return false;
    };
    ASSERT_EQ(std::system("pactl set-default-source parlomi_usb_mic"), 0);
    const bool moved = test::process_events_until(
        [&] { return is_default("parlomi_usb_mic") && !is_default("vmic"); }, 10000);
    ASSERT_EQ(std::system("pactl set-default-source vmic"), 0);
    EXPECT_TRUE(moved) << "the new default was not told";
    extra.reset();
    ASSERT_TRUE(test::process_events_until(
        [&] { return !has(listed(bridge), "parlomi_usb_mic=USB Headset Mic"); }, 10000))
        << "a microphone unplugged stayed in the list";
    EXPECT_EQ(listed(bridge), std::vector<std::string>{"vmic=VirtualMic"});

    // The sound server goes away and comes back: the list follows both ways by itself.
    test::LogCapture log;
    const pid_t server = test::sound_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    const bool emptied =
        test::process_events_until([&] { return !has(listed(bridge), "vmic=VirtualMic"); }, 10000);
    ASSERT_TRUE(test::restart_sound_server());
    EXPECT_TRUE(emptied) << "the microphones of a server that went away stayed listed";
    EXPECT_TRUE(
        test::process_events_until([&] { return has(listed(bridge), "vmic=VirtualMic"); }, 15000))
        << "the microphones did not come back with the server";
    const auto messages = log.messages();
    EXPECT_LE(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                                return m.starts_with("Cannot list the microphones by name");
                            }),
              2)
        << "a server that stays away is told once, not at every attempt";
}

TEST(UIBridgeWithTheSoundServer, AnOlderDeviceIndexIsCarriedOverToTheSameMicrophone) {
    test::BridgeWorld world;
    BridgeServices services = default_bridge_services();
    services.settings = world.store.get();
    std::vector<AudioDeviceEntry> library;
    try {
        library = services.list_audio_devices();
    } catch (const std::exception&) {
    }
    const auto route = std::find_if(library.begin(), library.end(), [](const auto& d) {
        return d.max_input_channels > 0 && (d.name == "pulse" || d.name == "default");
    });
    if (std::getenv("PARLOMI_HARNESS") == nullptr) {
        // No sound server: nothing lists microphones by name, the audio library's list stays.
        world.store->set("input_device", 0);
        UIBridge bridge(services);
        test::LogCapture log;
        QSignalSpy changed(&bridge, &UIBridge::audioDevicesChanged);
        bridge.preload_audio_devices();
        const auto messages = log.messages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) {
                                    return m.starts_with(
                                        "Cannot list the microphones by name (cannot reach the "
                                        "sound server");
                                }),
                  1);
        ASSERT_TRUE(test::process_events_until([&] { return changed.count() > 0; }, 5000));
        EXPECT_EQ(world.store->get("input_device"), Json(0)) << "nothing to carry it over to";
        return;
    }
    ASSERT_NE(route, library.end()) << "PortAudio lists the sound server's route";
    world.store->set("input_device", route->index);
    UIBridge bridge(services);
    QSignalSpy changed(&bridge, &UIBridge::audioDevicesChanged);
    bridge.preload_audio_devices_in_background();
    ASSERT_TRUE(test::process_events_until([&] { return changed.count() > 0; }, 10000));
    EXPECT_EQ(world.store->get("input_device"), Json(nullptr))
        << route->name << " led to the system's default, which null follows";
}

}  // namespace
}  // namespace parlomi
