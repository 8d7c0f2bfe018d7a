// The per-block processing driven with synthetic blocks, a settings source and a clock of the
// test's own: no audio system, no sleeping.

#include "block_processor.h"
#include "levels.h"
#include "log_capture.h"
#include "stream_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace parlomi::audio {
namespace {

// A constant block has an RMS equal to the magnitude of its value, so the expected levels can be
// worked out by hand.
std::vector<float> constant_block(float value, std::size_t samples = 512) {
    return std::vector<float>(samples, value);
}

// The processor reads its settings and the time through lambdas that capture the fixture, so a
// test assigns to `settings` or moves `now` and the next block sees the change. `processor` is
// declared after the members its lambdas use, so those exist before it and outlive it.
class BlockProcessorTest : public ::testing::Test {
  protected:
    double now = 1000.0;
    SilenceSettings settings{.threshold = 0.02, .duration = 1.0};
    int settings_reads = 0;
    std::vector<double> levels;
    std::vector<double> silence_times;
    test::LogCapture log;

    BlockProcessor processor{1,
                             [this] {
                                 ++settings_reads;
                                 return settings;
                             },
                             [this] { return now; }, 4096};

    void SetUp() override {
        processor.set_visualizer_callback([this](double level) { levels.push_back(level); });
        processor.set_silence_callback([this] { silence_times.push_back(now); });
    }

    // Moves the clock before processing, so a block is judged at the time after its advance.
    // Passing block.size() as the frame count holds only for mono; the stereo test calls process()
    // itself.
    void feed(const std::vector<float>& block, double advance = 0.0, unsigned long status = 0) {
        now += advance;
        processor.process(block.data(), block.size(), status);
    }
};

// Each new level is 0.7 of the previous one plus 0.3 of the block's own: 0.8165, then 0.5716, then
// 0.3 + 0.4001 = 0.7001. Starting another recording does not reset the blend, so its silent first
// block still shows 0.4901.
TEST_F(BlockProcessorTest, FirstLevelIsTakenAsIsThenBlendedAcrossRecordings) {
    processor.begin_recording();
    feed(constant_block(0.1f));  // display level 0.8165
    feed(constant_block(0.0f));
    feed(constant_block(1.0f));
    processor.end_recording();
    processor.begin_recording();
    feed(constant_block(0.0f));

    const auto loud = constant_block(0.1f);
    const double first = display_level(block_rms(loud.data(), loud.size()));
    EXPECT_NEAR(first, 0.8165, 5e-5);
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_DOUBLE_EQ(levels[0], first);
    EXPECT_DOUBLE_EQ(levels[1], 0.7 * first);
    EXPECT_DOUBLE_EQ(levels[2], 0.3 + 0.49 * first);
    EXPECT_DOUBLE_EQ(levels[3], 0.7 * levels[2])
        << "the level carries over into the next recording";
    EXPECT_DOUBLE_EQ(processor.current_level(), levels[3]);
}

TEST_F(BlockProcessorTest, LevelExistsOnlyOnceAVisualizerReceivesIt) {
    processor.set_visualizer_callback(nullptr);
    processor.begin_recording();
    feed(constant_block(1.0f));
    EXPECT_EQ(processor.current_level(), 0.0) << "no receiver, no level";

    processor.set_visualizer_callback([this](double level) { levels.push_back(level); });
    // Had the full-scale block left a level behind, this one would be blended to 0.7 + 0.3 *
    // 0.5774 = 0.8732.
    feed(constant_block(0.01f));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.5774, 5e-5) << "the first computed level is not blended with anything";
}

TEST_F(BlockProcessorTest, AllZeroBlockShowsZeroAndIsSilence) {
    processor.begin_recording();
    // A single block can fire: the check compares clock times, here 1.5 s against the 1.0 s
    // duration, and does not count blocks.
    feed(constant_block(0.0f), 1.5);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0], 0.0);
    EXPECT_EQ(silence_times.size(), 1u);
}

TEST_F(BlockProcessorTest, VadLevelEqualToThresholdCountsAsSilence) {
    // 2^-4 is exact in binary, so the block's vad level is exactly 0.625.
    const auto block = constant_block(0.0625f);
    // Guards the premise of the test: the threshold comparison below hits equality only if this
    // value carries no rounding error.
    ASSERT_EQ(vad_level(block_rms(block.data(), block.size())), 0.625);

    processor.begin_recording();
    settings.threshold = 0.625;
    feed(block, 0.5);
    EXPECT_EQ(processor.last_noise_time(), 1000.0) << "equal is not louder: still silence";

    settings.threshold = 0.6249;
    feed(block, 0.25);
    EXPECT_EQ(processor.last_noise_time(), 1000.75) << "strictly above the threshold is sound";
}

TEST_F(BlockProcessorTest, SilenceFiresJustAfterTheDurationAndThenOncePerFullDuration) {
    const auto quiet = constant_block(0.001f);  // vad level 0.01, below the default threshold
    processor.begin_recording();                // the start counts as sound, at t = 1000
    EXPECT_EQ(processor.last_noise_time(), 1000.0);

    feed(quiet, 0.5);
    feed(quiet, 0.5);  // exactly 1.0 s: not yet (strictly greater)
    EXPECT_TRUE(silence_times.empty());
    feed(quiet, 0.032);
    ASSERT_EQ(silence_times.size(), 1u);
    EXPECT_DOUBLE_EQ(silence_times[0], 1001.032);
    EXPECT_EQ(log.count("Silence detected (1.0s). Triggering auto-stop."), 1);

    for (int i = 0; i < 31; ++i) {
        feed(quiet, 0.032);  // 0.992 s more
    }
    EXPECT_EQ(silence_times.size(), 1u) << "no second call before another full duration";
    // The 31 blocks end 0.992 s after the first call. The first block here reaches 1.024 s and
    // fires; the second must not fire again, because firing has restarted the timer.
    feed(quiet, 0.032);
    feed(quiet, 0.032);
    ASSERT_EQ(silence_times.size(), 2u);
    EXPECT_GT(silence_times[1] - silence_times[0], 1.0);
}

// The sound at 1000.95 moves the start of the silence. The block at 1001.85 is then only 0.9 s
// into it; without the restart it would be 1.85 s past the start of the recording and would fire.
// The block at 1002.05 makes 1.1 s.
TEST_F(BlockProcessorTest, SoundRestartsTheSilenceTimer) {
    processor.begin_recording();
    feed(constant_block(0.0f), 0.9);
    feed(constant_block(0.01f), 0.05);  // vad 0.1: sound
    feed(constant_block(0.0f), 0.9);
    EXPECT_TRUE(silence_times.empty());
    feed(constant_block(0.0f), 0.2);
    EXPECT_EQ(silence_times.size(), 1u);
}

// Five seconds of silence would fire if there were a receiver. Without one, the timer reset and
// the log line are skipped as well.
TEST_F(BlockProcessorTest, WithoutSilenceReceiverNothingHappens) {
    processor.set_silence_callback(nullptr);
    processor.begin_recording();
    feed(constant_block(0.0f), 5.0);
    EXPECT_EQ(processor.last_noise_time(), 1000.0) << "the timer is reset only when it fires";
    EXPECT_EQ(log.count("Silence detected (1.0s). Triggering auto-stop."), 0);
}

TEST_F(BlockProcessorTest, SettingsChangedMidRecordingApplyFromTheNextBlock) {
    const auto block = constant_block(0.005f);  // vad level 0.05
    processor.begin_recording();
    feed(block, 0.4);
    EXPECT_EQ(processor.last_noise_time(), 1000.4) << "0.05 is above the default 0.02";

    settings.threshold = 0.1;
    feed(block, 0.4);
    EXPECT_EQ(processor.last_noise_time(), 1000.4) << "now it is silence";

    settings.duration = 0.3;
    // Silence already gathered counts against the new duration: the last sound was at 1000.4 and
    // the clock is now at 1001.11, so 0.71 s is compared with 0.3 s.
    feed(block, 0.31);
    ASSERT_EQ(silence_times.size(), 1u);
    EXPECT_EQ(log.count("Silence detected (0.3s). Triggering auto-stop."), 1);
    EXPECT_EQ(settings_reads, 3) << "read once per block";
}

// The 9.0 samples mark input that must not be kept, so a leak from before the start or after the
// stop would show in the comparison.
TEST_F(BlockProcessorTest, KeepsEveryRecordedBlockInOrderAndIgnoresBlocksWhenIdle) {
    feed({9.0f, 9.0f});  // before any recording
    processor.begin_recording();
    feed({0.1f, 0.2f});
    feed({0.3f});
    processor.end_recording();
    feed({9.0f});  // in flight after the stop
    EXPECT_EQ(processor.take_recording(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(processor.recorded_blocks(), 2u);
    EXPECT_EQ(levels.size(), 2u) << "ignored blocks reach no receiver";
    EXPECT_EQ(processor.take_recording().size(), 3u) << "the recording stays until the next start";

    processor.begin_recording();
    EXPECT_TRUE(processor.take_recording().empty());
    EXPECT_EQ(processor.recorded_blocks(), 0u);
}

TEST_F(BlockProcessorTest, StatusFlagsAreLoggedEvenWhenIdleAndTheBlockIsStillKept) {
    // No recording is running, so this block leaves only its log line; its 0.5 must be missing
    // from the recording below.
    feed({0.5f}, 0.0, kInputOverflow);
    processor.begin_recording();
    feed({0.25f}, 0.0, kInputOverflow | kInputUnderflow);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Audio callback status: input overflow",
                                  "Audio callback status: input underflow, input overflow",
                              }));
    EXPECT_EQ(processor.take_recording(), (std::vector<float>{0.25f}));
}

TEST(BlockProcessorChannels, StereoBlocksKeepInterleavedSamplesAndMeterAllOfThem) {
    double level = -1.0;
    BlockProcessor processor(
        2,
        [] {
            return SilenceSettings{0.02, 1.0};
        },
        [] { return 0.0; }, 64);
    processor.set_visualizer_callback([&](double l) { level = l; });
    processor.begin_recording();
    const std::vector<float> frames = {1.0f, 0.0f, 1.0f, 0.0f};  // two stereo frames
    // The count is in frames: 2 frames of 2 channels are 4 samples. Metering them all gives
    // sqrt((1 + 0 + 1 + 0) / 4) = sqrt(0.5), while the first channel alone would give 1 and the
    // second 0.
    processor.process(frames.data(), 2, 0);
    EXPECT_EQ(processor.take_recording(), frames);
    EXPECT_DOUBLE_EQ(level, display_level(std::sqrt(0.5)));
}

// With speech_first set, silence before the first sound is measured against a longer limit and
// reported with its own message. The first block, 1.5 s in, would already fire without the
// setting.
TEST_F(BlockProcessorTest, SpeechFirstCountsSilenceOnlyAfterTheFirstSound) {
    settings.speech_first = true;
    const auto quiet = constant_block(0.001f);  // vad level 0.01: silence
    const auto voice = constant_block(0.01f);   // vad level 0.1: sound

    processor.begin_recording();  // t = 1000
    feed(quiet, 1.5);
    feed(quiet, 4.5);  // 6.0 s: silence_duration + 5 s, not more
    EXPECT_TRUE(silence_times.empty()) << "nobody has spoken yet";
    feed(quiet, 0.032);
    ASSERT_EQ(silence_times.size(), 1u);
    EXPECT_EQ(log.count("No speech in 6.0s. Triggering auto-stop."), 1);

    processor.end_recording();
    processor.begin_recording();  // t = 1006.032
    feed(voice, 0.5);
    feed(quiet, 0.9);
    EXPECT_EQ(silence_times.size(), 1u);
    feed(quiet, 0.2);  // 1.1 s after the speech
    ASSERT_EQ(silence_times.size(), 2u) << "after speech the ordinary duration applies";
    EXPECT_EQ(log.count("Silence detected (1.0s). Triggering auto-stop."), 1);
}

// finish_at() sets a stop time for the blocks still to come: the recording goes on until a block
// reaches that time, keeps the frames before it and then ends by itself.
TEST_F(BlockProcessorTest, FinishAtKeepsTheFramesCapturedBeforeTheStopTime) {
    // Blocks of 100 frames, one frame = 1 ms; the second block covers t = 10.100 .. 10.200.
    constexpr double kFrame = 0.001;
    struct Case {
        const char* name;
        double stop_time;
        bool timed;
        std::size_t kept;      // samples in the recording after three blocks
        bool still_recording;  // after the second block
    };
    // For 10.130 the first block gives 100 frames and the second 30, so 130 are kept. For 10.050
    // the first block is already stored and is not shortened, so 100 remain. Without a block time
    // there is nothing to cut by, and the next block is kept complete: 200.
    const Case cases[] = {
        {"stop inside the second block", 10.130, true, 130, false},
        {"stop at the end of the second block", 10.200, true, 200, false},
        {"stop before the second block began", 10.050, true, 100, false},
        {"stop inside the third block", 10.250, true, 250, true},
        {"a block without a time ends it whole", 10.130, false, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> block(100);
        processor.begin_recording();
        for (int b = 0; b < 3; ++b) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                // Numbers the samples through all three blocks (block 1, index 30 becomes 130 *
                // 1e-4), so a lost, repeated or swapped sample breaks the sequence checked below.
                block[i] = static_cast<float>(b * 100 + static_cast<int>(i)) * 1e-4f;
            }
            const double start = 10.0 + b * 0.1;
            const BlockTime time{c.timed ? start : std::nan(""), kFrame};
            processor.process(block.data(), block.size(), 0, time);
            if (b == 0) {
                processor.finish_at(c.stop_time);
            }
            if (b == 1) {
                EXPECT_EQ(processor.recording(), c.still_recording);
            }
        }
        const std::vector<float> samples = processor.take_recording();
        ASSERT_EQ(samples.size(), c.kept);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_FLOAT_EQ(samples[i], static_cast<float>(i) * 1e-4f) << "in order, no gap";
        }
        // Checked before end_recording(), so it shows that the stop time alone ended the
        // recording.
        EXPECT_FALSE(processor.recording());
        processor.end_recording();
    }
}

// The last constructor argument, 300, is the number of idle samples held ready for the next
// recording.
TEST(BlockProcessorPreroll, NewRecordingStartsWithTheLatestIdleInputButMetersOnlyItsOwn) {
    double now = 50.0;
    std::vector<double> levels;
    BlockProcessor processor(
        1,
        [] {
            return SilenceSettings{0.02, 1.0};
        },
        [&] { return now; }, 4096, 300);
    processor.set_visualizer_callback([&](double level) { levels.push_back(level); });

    // Loud idle input, more than the ring holds, in blocks of odd sizes.
    std::vector<float> idle(1000);
    for (std::size_t i = 0; i < idle.size(); ++i) {
        idle[i] = 0.1f + static_cast<float>(i) * 1e-4f;
    }
    // 1000 samples in steps of 170 make five full blocks and one of 150. The latest 300 therefore
    // begin inside the fifth block, so old input has to be dropped by the sample, not by the
    // block.
    for (std::size_t done = 0; done < idle.size();) {
        const std::size_t n = std::min<std::size_t>(170, idle.size() - done);
        processor.process(idle.data() + done, n, 0);
        done += n;
    }
    EXPECT_TRUE(levels.empty()) << "idle input reaches no receiver";

    processor.begin_recording();  // t = 50
    now = 50.5;
    const std::vector<float> silent(100, 0.0f);
    processor.process(silent.data(), silent.size(), 0);

    std::vector<float> expected(idle.end() - 300, idle.end());
    expected.insert(expected.end(), silent.begin(), silent.end());
    EXPECT_EQ(processor.take_recording(), expected);
    EXPECT_EQ(levels, std::vector<double>{0.0}) << "only the block after the start is metered";
    EXPECT_EQ(processor.last_noise_time(), 50.0) << "the loud pre-roll is not sound";
    EXPECT_EQ(processor.recorded_blocks(), 1u);

    processor.end_recording();
    // No idle input arrives between the two recordings, so a second pre-roll could only repeat
    // samples already handed out.
    processor.begin_recording();
    processor.process(silent.data(), silent.size(), 0);
    EXPECT_EQ(processor.take_recording(), silent) << "the pre-roll was used up";
}

TEST(StreamStatus, NamesEveryCondition) {
    EXPECT_EQ(describe_status(kInputOverflow), "input overflow");
    EXPECT_EQ(
        describe_status(kInputUnderflow | kOutputUnderflow | kOutputOverflow | kPrimingOutput),
        "input underflow, output underflow, output overflow, priming output");
    // A bit without a name is printed in hex instead of being dropped.
    EXPECT_EQ(describe_status(kInputOverflow | 0x100), "input overflow, 0x100");
}

}  // namespace
}  // namespace parlomi::audio
