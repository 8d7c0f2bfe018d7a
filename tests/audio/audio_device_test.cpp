// AudioEngine on a real PortAudio stream from the harness's virtual microphone, which always
// delivers a quiet noise; speech comes from espeak-ng, timed marker tones from a feeder of the
// test's own. The tests wait for the first block of a recording before they speak.

#include "audio_engine.h"
#include "input_level_monitor.h"
#include "log_capture.h"
#include "mic_feeder.h"
#include "mic_listener.h"
#include "portaudio_session.h"
#include "sound_cues.h"
#include "sound_output.h"
#include "temp_folder.h"
#include "virtual_microphone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace parlomi {
namespace {

using namespace std::chrono_literals;

// Called on the audio thread: atomics only, nothing that waits.
struct Receivers {
    std::atomic<std::uint64_t> levels{0};
    std::atomic<double> max_level{0.0};
    std::atomic<int> silences{0};
    std::atomic<double> silence_at[8] = {};

    void attach(AudioEngine& engine) {
        engine.set_visualizer_callback([this](double level) {
            levels.fetch_add(1);
            if (level > max_level.load()) {
                max_level.store(level);
            }
        });
        engine.set_silence_callback([this] {
            const int n = silences.fetch_add(1);
            if (n < 8) {
                silence_at[n].store(test::seconds_now());
            }
        });
    }
};

double rms_of(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

float peak_of(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) {
        peak = std::max(peak, std::abs(s));
    }
    return peak;
}

class AudioDeviceTest : public ::testing::Test {
  protected:
    // One PortAudio initialisation for the whole suite.
    static void SetUpTestSuite() { session_ = audio::PortAudioSession::acquire(); }
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override {
        PARLOMI_REQUIRE_VIRTUAL_MICROPHONE();
        store = std::make_unique<ConfigManager>(folder.path());
        engine = std::make_unique<AudioEngine>(*store);
        receivers.attach(*engine);
    }

    void TearDown() override {
        if (engine) {
            engine->stop_recording();
        }
    }

    bool first_block_arrives() {
        return test::wait_until([&] { return engine->recorded_blocks() > 0; }, 5s);
    }

    static std::shared_ptr<audio::PortAudioSession> session_;
    test::TempFolder folder;
    test::LogCapture log;
    std::unique_ptr<ConfigManager> store;
    std::unique_ptr<AudioEngine> engine;
    Receivers receivers;
};

std::shared_ptr<audio::PortAudioSession> AudioDeviceTest::session_;

TEST_F(AudioDeviceTest, ListsEveryDeviceWithItsIndexIncludingTheMicrophone) {
    const auto devices = engine->list_devices();
    ASSERT_FALSE(devices.empty());
    bool input_found = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].index, static_cast<int>(i));
        EXPECT_FALSE(devices[i].name.empty());
        input_found = input_found || devices[i].max_input_channels > 0;
    }
    EXPECT_TRUE(input_found);
}

TEST_F(AudioDeviceTest, RecordsSpeechAndMetersEveryBlock) {
    engine->start_recording();
    ASSERT_TRUE(engine->recording());
    ASSERT_TRUE(first_block_arrives());

    const pid_t speaker =
        test::start_speaking("The quick brown fox jumps over the lazy dog, and then it rests.");
    ASSERT_TRUE(test::wait_for_success(speaker, 15s));
    const std::uint64_t blocks_at_end_of_speech = engine->recorded_blocks();
    const std::vector<float> samples = engine->stop_recording();

    EXPECT_FALSE(engine->recording());
    EXPECT_GE(samples.size(), 3u * 16000u) << "the whole sentence, about four seconds";
    EXPECT_GT(rms_of(samples), 0.01);
    EXPECT_GT(peak_of(samples), 0.1f);
    EXPECT_GE(engine->recorded_blocks(), blocks_at_end_of_speech);
    EXPECT_EQ(receivers.levels.load(), engine->recorded_blocks()) << "one level per block";
    EXPECT_GT(receivers.max_level.load(), 0.6) << "speech at about -20 dBFS";
    EXPECT_EQ(log.count("Audio recording started."), 1);
    EXPECT_EQ(log.count("Audio recording stopped."), 1);
}

TEST_F(AudioDeviceTest, SilenceCallbackFiresAboutTheDurationAfterSpeechEnds) {
    store->set("silence_duration", 5.0);  // no auto-stop while the stream warms up
    engine->start_recording();
    ASSERT_TRUE(first_block_arrives());
    const double started = engine->last_noise_time();

    const pid_t speaker = test::start_speaking("hello there");
    ASSERT_TRUE(test::wait_until([&] { return engine->last_noise_time() > started; }, 5s))
        << "the speech counts as sound";
    store->set("silence_duration", 0.8);  // read anew for every block
    ASSERT_TRUE(test::wait_for_success(speaker, 10s));
    const double speech_ended = test::seconds_now();

    ASSERT_TRUE(test::wait_until([&] { return receivers.silences.load() >= 2; }, 5s));
    const double first = receivers.silence_at[0].load();
    const double second = receivers.silence_at[1].load();
    // espeak-ng ends its speech with about 0.3 s of silence of its own, so the callback comes
    // about 0.5 s after the player has finished (measured 0.495 s).
    EXPECT_GT(first - speech_ended, 0.3) << "not before the silence has lasted";
    EXPECT_LT(first - speech_ended, 2.0);
    // The clock is read as blocks arrive: on a busy machine they come late and in bursts, so
    // the upper bound leaves room for that while still telling one duration from the five
    // seconds of waiting for the first speech.
    // The detector counts the audio's own time, so the two reports are one duration apart in
    // audio (exactly 0.8 s was seen); their arrival times may be a few blocks closer.
    EXPECT_GT(second - first, 0.6) << "again only after another full duration";
    EXPECT_LT(second - first, 2.0);
    EXPECT_GE(log.count("Silence detected (0.8s). Triggering auto-stop."), 2);
    EXPECT_TRUE(engine->recording()) << "the detector only reports; the owner stops";
}

TEST_F(AudioDeviceTest, StopKeepsTheInputCapturedBeforeIt) {
    test::MicFeeder feeder;
    ASSERT_TRUE(feeder.ok());
    engine->start_recording();
    ASSERT_TRUE(first_block_arrives());
    feeder.write_marker(0.2);
    feeder.wait_written(0.08);  // the whole tone has reached the microphone
    const std::vector<float> samples = engine->stop_recording();

    const std::int64_t onset = test::MicFeeder::find_loud(samples);
    ASSERT_GE(onset, 0);
    // A 0.5 sine is louder than 0.1 for 87 % of its samples: about 2790 of the tone's 3200.
    EXPECT_GE(test::MicFeeder::count_loud(samples), 2700u) << "the tone is complete";
    EXPECT_FALSE(engine->microphone_open()) << "\"never\" closes the stream at the stop";
}

TEST_F(AudioDeviceTest, MicrophoneKeptOpenStartsTheRecordingWithTheMomentsBeforeIt) {
    struct Case {
        const char* mode;
        bool preroll;
    };
    const Case cases[] = {
        {"never", false},
        {"for a minute after a dictation", true},
        {"always", true},
    };
    test::MicFeeder feeder;
    ASSERT_TRUE(feeder.ok());
    test::MicListener listener;
    ASSERT_TRUE(listener.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        store->set("keep_microphone_open", c.mode);
        // A first dictation: it opens the stream, which the setting may keep open.
        engine->start_recording();
        ASSERT_TRUE(first_block_arrives());
        engine->stop_recording();
        EXPECT_EQ(engine->microphone_open(), c.preroll);

        // A 0.1 s tone that has gone through the microphone just before the press: within the
        // 0.3 s kept while idle, and over before a stream opened at the press could hear it.
        // A 0.5 sine is louder than 0.1 for 87 % of its samples: about 1390 of the tone's 1600.
        const std::uint64_t heard = listener.loud_samples();
        feeder.write_marker(0.1);
        ASSERT_TRUE(listener.wait_until_heard(heard + 1350, 5s))
            << "the whole tone went through the microphone";
        engine->start_recording();
        ASSERT_TRUE(first_block_arrives());
        const std::vector<float> samples = engine->stop_recording();
        const std::int64_t onset = test::MicFeeder::find_loud(samples);
        if (c.preroll) {
            ASSERT_GE(onset, 0) << "the tone before the press is in the recording";
            EXPECT_LT(onset, 16000 * 3 / 10);
            EXPECT_TRUE(engine->microphone_open());
        } else {
            EXPECT_LT(onset, 0) << "no stream was open before the press";
            EXPECT_FALSE(engine->microphone_open());
        }
    }
}

TEST_F(AudioDeviceTest, MicrophoneOpensAndClosesAsTheSettingChangesWhileIdle) {
    store->set("keep_microphone_open", "always");
    ASSERT_TRUE(test::wait_until([&] { return engine->microphone_open(); }, 5s));
    EXPECT_EQ(log.count("Microphone kept open."), 1);
    EXPECT_FALSE(engine->recording()) << "open, but nothing is recorded";

    store->set("keep_microphone_open", "for a minute after a dictation");
    ASSERT_TRUE(test::wait_until([&] { return !engine->microphone_open(); }, 5s))
        << "no dictation yet, so nothing keeps it open";
    EXPECT_EQ(log.count("Microphone closed."), 1);
}

TEST_F(AudioDeviceTest, SecondStartKeepsTheFirstStreamAndSecondStopReturnsNothing) {
    engine->start_recording();
    ASSERT_TRUE(first_block_arrives());
    ASSERT_TRUE(test::wait_until([&] { return engine->recorded_blocks() >= 20; }, 2s));
    const std::uint64_t blocks_before = engine->recorded_blocks();

    engine->start_recording();
    EXPECT_GE(engine->recorded_blocks(), blocks_before) << "the recording was not restarted";
    EXPECT_EQ(log.count("Audio recording started."), 1);

    const auto samples = engine->stop_recording();
    EXPECT_GE(samples.size(), blocks_before);
    EXPECT_TRUE(engine->stop_recording().empty());
    EXPECT_EQ(log.count("Audio recording stopped."), 1);
}

TEST_F(AudioDeviceTest, StopFromInsideACallbackIsRefusedRatherThanDeadlocking) {
    std::atomic<int> refused{0};
    engine->set_silence_callback([&] {
        if (engine->stop_recording().empty() && engine->recording()) {
            refused.fetch_add(1);
        }
    });
    store->set("silence_duration", 0.1);
    store->set("auto_stop_after_speech_only", false);  // the room is quiet
    engine->start_recording();
    ASSERT_TRUE(test::wait_until([&] { return refused.load() > 0; }, 5s));
    EXPECT_TRUE(engine->recording());
    EXPECT_GE(log.count("stop_recording() was called from an audio callback and is ignored; "
                        "post the stop to another thread instead."),
              1);
    EXPECT_FALSE(engine->stop_recording().empty()) << "the controlling thread stops it";
}

TEST_F(AudioDeviceTest, FailedStartLeavesTheEngineIdle) {
    struct Case {
        Json setting;
        std::optional<int> device;
        std::string message;
    };
    const Case cases[] = {
        {nullptr, 9999,
         "Failed to start recording: Error opening input stream: Invalid device "
         "[PaErrorCode -9996]"},
        {9999, std::nullopt,
         "Failed to start recording: Error opening input stream: Invalid device "
         "[PaErrorCode -9996]"},
        {"USB microphone", std::nullopt,
         "Failed to start recording: Error opening input stream: Unanticipated host error "
         "[PaErrorCode -9999]: 'Input/output error' [ALSA error -5] (the microphone \"USB "
         "microphone\" is not connected, or the "
         "sound server is away)"},
        {true, std::nullopt,
         "Failed to start recording: the setting input_device is not a device index: true"},
        {1.5, std::nullopt,
         "Failed to start recording: the setting input_device is not a device index: 1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        store->set("input_device", c.setting);
        log.clear();
        engine->start_recording(c.device);
        EXPECT_FALSE(engine->recording());
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(engine->stop_recording().empty());
        EXPECT_TRUE(log.messages().size() == 1u) << "the stop touched no stream";
    }
}

TEST_F(AudioDeviceTest, DeviceComesFromTheCallerThenTheSettingThenTheSystemDefault) {
    const auto devices = engine->list_devices();
    const auto input = std::find_if(devices.begin(), devices.end(),
                                    [](const auto& d) { return d.max_input_channels > 0; });
    ASSERT_NE(input, devices.end());

    store->set("input_device", 9999);
    engine->start_recording(input->index);  // the caller's device wins over the setting
    ASSERT_TRUE(engine->recording());
    ASSERT_TRUE(first_block_arrives());
    EXPECT_FALSE(engine->stop_recording().empty());

    store->set("input_device", input->index);
    engine->start_recording();
    ASSERT_TRUE(engine->recording());
    ASSERT_TRUE(first_block_arrives());
    EXPECT_FALSE(engine->stop_recording().empty());

    store->set("input_device", nullptr);  // the system's default input
    engine->start_recording();
    ASSERT_TRUE(engine->recording());
    ASSERT_TRUE(first_block_arrives());
    EXPECT_FALSE(engine->stop_recording().empty());
}

TEST_F(AudioDeviceTest, AMicrophoneByItsNameRecordsAlsoOnePluggedInWhileTheEngineLives) {
    // The engine and its PortAudio started before the second microphone existed.
    test::ExtraMicrophone extra("parlomi_extra_mic", "Parlomi Extra Microphone");
    ASSERT_TRUE(extra.plugged());
    struct Case {
        const char* source;
        bool speak_into_extra;
    };
    // A source of the sound server by its name, one plugged in after PortAudio started, and a
    // PortAudio device by its name (ALSA's route to the default source, vmic).
    for (const Case& c :
         {Case{"vmic", false}, Case{"parlomi_extra_mic", true}, Case{"pulse", false}}) {
        SCOPED_TRACE(c.source);
        store->set("input_device", c.source);
        engine->start_recording();
        ASSERT_TRUE(engine->recording());
        ASSERT_TRUE(first_block_arrives());
        const pid_t speaker = c.speak_into_extra ? extra.speak("Testing the second microphone.")
                                                 : test::start_speaking("Testing the first one.");
        ASSERT_TRUE(test::wait_for_success(speaker, 15s));
        const std::vector<float> samples = engine->stop_recording();
        EXPECT_GT(rms_of(samples), 0.02) << "the speech reached the chosen microphone";
    }
    // Speech into the other microphone does not reach this one.
    store->set("input_device", "vmic");
    engine->start_recording();
    ASSERT_TRUE(first_block_arrives());
    ASSERT_TRUE(test::wait_for_success(extra.speak("Not for the first microphone."), 15s));
    EXPECT_LT(rms_of(engine->stop_recording()), 0.005);

    // The system's default follows the desktop's choice, made while the engine runs.
    ASSERT_EQ(std::system("pactl set-default-source parlomi_extra_mic"), 0);
    store->set("input_device", nullptr);
    engine->start_recording();
    ASSERT_TRUE(first_block_arrives());
    const bool spoke = test::wait_for_success(extra.speak("Now the default microphone."), 15s);
    const double default_rms = rms_of(engine->stop_recording());
    ASSERT_EQ(std::system("pactl set-default-source vmic"), 0);
    ASSERT_TRUE(spoke);
    EXPECT_GT(default_rms, 0.02) << "the system's default did not follow the desktop's choice";

    extra.unplug();
    store->set("input_device", "parlomi_extra_mic");
    log.clear();
    engine->start_recording();
    EXPECT_FALSE(engine->recording()) << "an unplugged microphone cannot record";
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(log.messages()[0].find("the microphone \"parlomi_extra_mic\" is not connected"),
              std::string::npos)
        << log.messages()[0];
}

TEST_F(AudioDeviceTest, PortAudioStartsAnewForANewDeviceListOnlyWhileNoStreamIsOpen) {
    const auto before = engine->list_devices();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(audio::PortAudioSession::refresh_device_list()) << "nothing open: it starts anew";
    EXPECT_EQ(engine->list_devices().size(), before.size());

    engine->start_recording();
    ASSERT_TRUE(first_block_arrives());
    EXPECT_EQ(audio::PortAudioSession::open_streams(), 1);
    EXPECT_FALSE(audio::PortAudioSession::refresh_device_list()) << "a stream is open";
    const std::uint64_t blocks = engine->recorded_blocks();
    ASSERT_TRUE(test::wait_until([&] { return engine->recorded_blocks() > blocks + 5; }, 5s))
        << "the recording goes on";
    EXPECT_FALSE(engine->stop_recording().empty());
    EXPECT_EQ(audio::PortAudioSession::open_streams(), 0);
    // And recording works after a new start.
    EXPECT_TRUE(audio::PortAudioSession::refresh_device_list());
    engine->start_recording();
    ASSERT_TRUE(engine->recording());
    ASSERT_TRUE(first_block_arrives());
    EXPECT_FALSE(engine->stop_recording().empty());
}

TEST_F(AudioDeviceTest, TheLevelMonitorShowsSpeechAboveTheGateAndTheQuietBelow) {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<double> loudest{0.0};
    audio::InputLevelMonitor monitor([&](double level) {
        blocks.fetch_add(1);
        if (level > loudest.load()) {
            loudest.store(level);
        }
    });
    ASSERT_TRUE(monitor.start({}));  // the system's default input
    ASSERT_TRUE(test::wait_until([&] { return blocks.load() >= 10; }, 5s));
    EXPECT_LT(loudest.load(), 0.02) << "the quiet room stays below the default gate";

    const pid_t speaker = test::start_speaking("Checking the level against the gate.");
    ASSERT_TRUE(test::wait_for_success(speaker, 15s));
    EXPECT_GT(loudest.load(), 0.1) << "speech goes past the gate";
    monitor.stop();
    EXPECT_FALSE(monitor.running());
    // Stopped means stopped: no block arrives any more, and nothing was recorded.
    const std::uint64_t after_stop = blocks.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(blocks.load(), after_stop);
    EXPECT_EQ(engine->recorded_blocks(), 0u);
}

TEST_F(AudioDeviceTest, SoundsPlayToTheEndInTheBackgroundAndANewOneCutsTheOldShort) {
    audio::SoundOutput output;
    output.play(audio::start_cue(), audio::kCueSampleRate);
    ASSERT_TRUE(test::wait_until([&] { return output.finished_count() == 1; }, 5s));

    output.play(std::vector<float>(audio::kCueSampleRate * 10, 0.0f), audio::kCueSampleRate);
    output.play(audio::stop_cue(), audio::kCueSampleRate);  // ten silent seconds cut short
    ASSERT_TRUE(test::wait_until([&] { return output.finished_count() == 2; }, 5s));
    const auto messages = log.messages();
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("Could not play") != std::string::npos;
    }));
}

}  // namespace
}  // namespace parlomi
