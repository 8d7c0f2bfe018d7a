// The microphone going away in the middle of a recording, for real: the harness's sound server
// is killed (the stream ends with an error, as when a USB microphone is unplugged from a bare
// ALSA device) or frozen (the stream stays open and silent, and PortAudio's stop blocks until
// the server answers again). Either way the engine neither crashes nor hangs, logs the loss
// once, and stop_recording() returns what was recorded before.

#include "audio_engine.h"
#include "log_capture.h"
#include "temp_folder.h"
#include "virtual_microphone.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parlomi {
namespace {

using namespace std::chrono_literals;

const std::string kStreamEnded =
    "Audio input lost: the input stream ended during the recording. "
    "Keeping the audio recorded so far.";
const std::string kStalled =
    "Audio input lost: no audio from the input device for 3.0 s. "
    "Keeping the audio recorded so far.";
const std::string kLeftBehind =
    "The audio stream did not stop within 3.0 s and is left behind. "
    "Keeping the audio recorded so far.";

float peak_of(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float s : samples) {
        peak = std::max(peak, std::abs(s));
    }
    return peak;
}

// Resumes a frozen sound server however the test ends, so the harness can shut it down.
class FrozenServer {
  public:
    explicit FrozenServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~FrozenServer() { thaw(); }
    void thaw() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            pid_ = 0;
        }
    }

  private:
    pid_t pid_;
};

class AudioDeviceLossTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PARLOMI_REQUIRE_VIRTUAL_MICROPHONE();
        store = std::make_unique<ConfigManager>(folder.path());
        store->set("silence_duration", 60.0);
        engine = std::make_unique<AudioEngine>(*store);
    }

    // Records a short phrase, so that there is speech to lose.
    void record_speech() {
        engine->start_recording();
        ASSERT_TRUE(engine->recording());
        ASSERT_TRUE(test::wait_until([&] { return engine->recorded_blocks() > 0; }, 5s));
        ASSERT_TRUE(test::wait_for_success(test::start_speaking("hello there"), 10s));
    }

    double timed_stop(std::vector<float>& samples) {
        const double before = test::seconds_now();
        samples = engine->stop_recording();
        return test::seconds_now() - before;
    }

    bool recording_works_again() {
        for (int attempt = 0; attempt < 50 && !engine->recording(); ++attempt) {
            engine->start_recording();
            if (!engine->recording()) {
                std::this_thread::sleep_for(100ms);
            }
        }
        const bool delivered = engine->recording() &&
                               test::wait_until([&] { return engine->recorded_blocks() > 0; }, 5s);
        return delivered && !engine->stop_recording().empty();
    }

    test::TempFolder folder;
    test::LogCapture log;
    std::unique_ptr<ConfigManager> store;
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(AudioDeviceLossTest, SoundServerDyingEndsTheStreamAndKeepsTheRecording) {
    record_speech();
    const pid_t server = test::sound_server_pid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);

    EXPECT_TRUE(test::wait_until([&] { return log.count(kStreamEnded) == 1; }, 3s));
    EXPECT_TRUE(engine->recording()) << "the owner still decides when the recording ends";

    std::vector<float> samples;
    EXPECT_LT(timed_stop(samples), 1.0);
    // How much of the input reached us before the kill depends on the sound server's buffering
    // on a busy machine (exactly 1.0 s was seen); the spoken words (about 0.8 s) must be there.
    EXPECT_GT(samples.size(), 8000u);
    EXPECT_GT(peak_of(samples), 0.1f) << "the speech before the loss is still there";
    EXPECT_EQ(log.count(kStreamEnded), 1);
    EXPECT_EQ(log.count("Audio recording stopped."), 1);

    ASSERT_TRUE(test::restart_sound_server());
    EXPECT_TRUE(recording_works_again());
}

TEST_F(AudioDeviceLossTest, FrozenSoundServerNeitherHangsTheStopNorLosesTheRecording) {
    record_speech();
    const pid_t server = test::sound_server_pid();
    ASSERT_GT(server, 0);
    FrozenServer frozen(server);

    EXPECT_TRUE(test::wait_until([&] { return log.count(kStalled) == 1; }, 5s));
    std::vector<float> samples;
    const double stop_took = timed_stop(samples);
    EXPECT_GT(stop_took, 2.9) << "the engine gave the stop its full time";
    EXPECT_LT(stop_took, 4.0) << "and then went on without it";
    EXPECT_FALSE(engine->recording());
    EXPECT_GT(peak_of(samples), 0.1f);
    EXPECT_EQ(log.count(kLeftBehind), 1);

    engine->start_recording();  // the old stream has still not stopped
    EXPECT_FALSE(engine->recording());
    EXPECT_EQ(log.count("Failed to start recording: the previous input stream has not stopped "
                        "yet; the sound server does not respond"),
              1);

    frozen.thaw();
    EXPECT_TRUE(recording_works_again());
    EXPECT_EQ(log.count(kStalled), 1);
}

}  // namespace
}  // namespace parlomi
