// The dictation cycle both programs run, on a real audio capture (the harness's virtual
// microphone), with stand-ins for the transcriber, the corrector, the text delivery and the
// recording archive. Its table of outcomes lives here; the programs test only their wiring.

#include "dictation_cycle.h"
#include "log_capture.h"

#include "event_wait.h"
#include "temp_folder.h"
#include "../audio/virtual_microphone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

namespace parlomi {
namespace {

using namespace std::chrono_literals;
using test::process_events_for;
using test::process_events_until;

struct Delivery {
    std::string text;
};

struct Calls {
    std::mutex mutex;
    // Empty optional for a plain transcription, "translate" for a recording begun with the
    // translate toggle.
    std::vector<std::optional<std::string>> tasks;
    std::vector<size_t> sample_counts;
    std::vector<std::thread::id> transcribe_threads;
    std::vector<std::pair<std::string, std::string>> corrections;
    std::vector<Delivery> deliveries;
    int saved = 0;
};


class DictationCycleTest : public ::testing::Test {
  protected:
    // Declared before config, which is built from its path; members are constructed in this order.
    test::TempFolder home;
    ConfigManager config{home.path()};
    Calls calls;
    // What the stand-in transcriber answers, in order; then "text N".
    std::vector<std::function<TranscriptionResult()>> answers;
    // Declared after config, calls and answers, which its steps refer to: destruction runs in
    // reverse, so the cycle goes before them.
    std::unique_ptr<DictationCycle> cycle;
    // The state after each change: status word, recording flag, processing flag.
    std::vector<QString> statuses;
    // The first signal adds an entry whatever the value, so a list can begin with false: a normal
    // dictation gives {false, true, false} for processing.
    std::vector<bool> recording, processing;
    std::vector<DictationOutcome> outcomes;

    void SetUp() override {
        PARLOMI_REQUIRE_VIRTUAL_MICROPHONE();
        config.set("silence_duration", 30.0);  // no auto-stop unless a test asks for it
        DictationParts parts;
        parts.audio = std::make_unique<AudioEngine>(config);
        parts.steps.transcribe = [this](const std::vector<float>& samples,
                                        const std::optional<std::string>& task,
                                        const CancelFlag&) {
            size_t n;
            {
                // The lock covers the bookkeeping and ends before the answer runs. An answer may
                // block until the test releases it, and a lock held that long would stall whatever
                // else needs calls.
                std::lock_guard lock(calls.mutex);
                calls.tasks.push_back(task);
                calls.sample_counts.push_back(samples.size());
                calls.transcribe_threads.push_back(std::this_thread::get_id());
                n = calls.tasks.size();
            }
            // n counts from 1 over all calls of the test. With one planted answer, the first call
            // uses answers[0] and the second returns "text 2".
            if (n <= answers.size()) {
                return answers[n - 1]();
            }
            return TranscriptionResult::transcript("text " + std::to_string(n));
        };
        parts.steps.correct = [this](const std::string& text, const std::string& mode) {
            std::lock_guard lock(calls.mutex);
            calls.corrections.emplace_back(text, mode);
            // The prefix makes it visible in the delivered text whether the correction step ran.
            return "corrected " + text;
        };
        parts.steps.deliver = [this](const std::string& text) {
            std::lock_guard lock(calls.mutex);
            calls.deliveries.push_back({text});
        };
        parts.steps.save_recording = [this](const std::vector<float>&) {
            std::lock_guard lock(calls.mutex);
            ++calls.saved;
            // Nothing is written to disk; the returned name is enough for the outcome to carry a
            // recording file.
            return std::string("saved.wav");
        };
        cycle = std::make_unique<DictationCycle>(config, std::move(parts));
        // One signal covers changes of several values, so a value is stored just when it differs
        // from the last one stored. That keeps repeated signals out of the lists and lets tests
        // compare them exactly.
        QObject::connect(cycle.get(), &DictationCycle::state_changed, [this] {
            if (statuses.empty() || statuses.back() != cycle->status()) {
                statuses.push_back(cycle->status());
            }
            if (recording.empty() || recording.back() != cycle->is_recording()) {
                recording.push_back(cycle->is_recording());
            }
            if (processing.empty() || processing.back() != cycle->is_processing()) {
                processing.push_back(cycle->is_processing());
            }
        });
        QObject::connect(cycle.get(), &DictationCycle::dictation_finished,
                         [this](const DictationOutcome& o) { outcomes.push_back(o); });
    }

    // Both flags are needed: a job can still be processing after the recording ends, and a new
    // recording can run beside an earlier job.
    bool idle() { return !cycle->is_recording() && !cycle->is_processing(); }

    // Records for `seconds` once audio flows (a fresh sound server takes a moment to deliver
    // its first block), events flowing meanwhile, then stops with a toggle.
    void dictate(double seconds = 0.4, bool translate = false) {
        translate ? cycle->toggle_translate() : cycle->toggle_transcribe();
        ASSERT_TRUE(cycle->is_recording());
        // An ASSERT in a helper returns from the helper alone; the calling test goes on, already
        // marked as failed.
        ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
        process_events_for(static_cast<int>(seconds * 1000));
        // The plain toggle also ends a translate recording: the task is fixed by the toggle that
        // started it.
        cycle->toggle_transcribe();
    }

    // Returns a copy made under the lock, so it can be called while the worker is still
    // delivering.
    std::vector<Delivery> deliveries() {
        std::lock_guard lock(calls.mutex);
        return calls.deliveries;
    }
};

TEST_F(DictationCycleTest, ARecordingIsTranscribedAndDeliveredOnTheWorker) {
    int levels = 0;
    QObject::connect(cycle.get(), &DictationCycle::level_changed, [&](double) { ++levels; });

    dictate(0.6);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));

    EXPECT_EQ(statuses, (std::vector<QString>{"Recording", "Thinking", "Ready"}));
    // Both recording and processing end up false, but recording falls first, when the capture
    // stops and the job takes over.
    EXPECT_EQ(recording, (std::vector<bool>{true, false}));
    EXPECT_EQ(processing, (std::vector<bool>{false, true, false}));
    EXPECT_GT(levels, 3);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, "text 1");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, DictationOutcome::Kind::Delivered);
    // The capture gives 16000 samples per second, so the reported length must be the length of the
    // samples the transcriber received.
    EXPECT_NEAR(outcomes[0].audio_seconds, calls.sample_counts[0] / 16000.0, 1e-9);
    // 16000 * 3 / 10 is 4800 samples, or 0.3 s: half the requested time, which leaves slack for a
    // slow audio start.
    EXPECT_GT(calls.sample_counts[0], 16000u * 3 / 10);  // about 0.6 s of audio
    EXPECT_NE(calls.transcribe_threads[0], std::this_thread::get_id());
    EXPECT_TRUE(calls.corrections.empty());  // text correction is off by default
    EXPECT_EQ(calls.saved, 0);               // and so is keeping recordings
}

TEST_F(DictationCycleTest, TogglesAndASilenceStopArrivingTogetherStopOnce) {
    cycle->toggle_transcribe();
    ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
    // The hotkey, a screen's toggle and the silence stop, all queued in one go.
    QMetaObject::invokeMethod(cycle.get(), [&] { cycle->toggle_transcribe(); },
                              Qt::QueuedConnection);
    // The toggle is queued first and stops the recording; the two stops then find nothing to stop.
    // The order matters, because a toggle that came after a stop would start a new recording.
    QMetaObject::invokeMethod(cycle.get(), [&] { cycle->stop(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(cycle.get(), [&] { cycle->stop(); }, Qt::QueuedConnection);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    // One transcription for three stop requests shows that the later ones queued no second job.
    EXPECT_EQ(calls.tasks.size(), 1u);
    EXPECT_EQ(deliveries().size(), 1u);

    // A toggle after that finds the capture idle and starts a new recording.
    cycle->toggle_transcribe();
    EXPECT_TRUE(cycle->is_recording());
    cycle->stop();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(calls.tasks.size(), 2u);
}

TEST_F(DictationCycleTest, TheSilenceAutoStopEndsARecordingOnTheCyclesThread) {
    config.set("silence_duration", 0.5);
    cycle->toggle_transcribe();
    const pid_t speaker = test::start_speaking("Testing the silence stop.");
    // Nothing here asks for a stop, so the recording can end only by the auto-stop after the
    // speech falls silent for 0.5 s.
    ASSERT_TRUE(process_events_until([&] { return !cycle->is_recording(); }, 20000));
    // Waits for the speaking process to end, so it does not run on into a later test.
    EXPECT_TRUE(test::wait_for_success(speaker, 10s));
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(statuses, (std::vector<QString>{"Recording", "Thinking", "Ready"}));
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(DictationCycleTest, HoldToTalkRecordsWhileHeldAndATapLatches) {
    test::LogCapture log;
    config.set("recording_mode", "hold");
    config.set("silence_duration", 0.3);  // the room is quiet: toggle mode would stop at once
    config.set("auto_stop_after_speech_only", false);  // ... also before the first word

    cycle->hotkey_pressed();
    ASSERT_TRUE(cycle->is_recording());
    ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
    // Four times the 0.3 s silence duration, so an active auto-stop would have fired well within
    // the wait.
    process_events_for(1200);
    EXPECT_TRUE(cycle->is_recording()) << "the silence auto-stop is off while the key decides";
    EXPECT_EQ(log.count("Silence detected (0.3s). Triggering auto-stop."), 0);
    cycle->hotkey_released();
    EXPECT_FALSE(cycle->is_recording());
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    ASSERT_EQ(deliveries().size(), 1u);
    // More than 16000 samples is more than one second, which fits a key held for 1.2 s and rules
    // out an early cut.
    EXPECT_GT(calls.sample_counts[0], 16000u);

    // A tap: the release comes at once, the recording goes on until the next press.
    cycle->hotkey_pressed();
    cycle->hotkey_released();
    // Again longer than the 0.3 s silence duration: a latched recording is not ended by silence
    // either.
    process_events_for(800);
    EXPECT_TRUE(cycle->is_recording());
    cycle->hotkey_pressed();
    EXPECT_FALSE(cycle->is_recording());
    cycle->hotkey_released();  // the release of the stopping press does nothing
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(deliveries().size(), 2u);

    // Toggle mode: a release means nothing.
    config.set("recording_mode", "toggle");
    // Toggle mode obeys the auto-stop again, so the short duration must go before the quiet wait
    // below.
    config.set("silence_duration", 30.0);
    cycle->hotkey_pressed();
    process_events_for(500);
    cycle->hotkey_released();
    EXPECT_TRUE(cycle->is_recording());
    cycle->hotkey_pressed();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(deliveries().size(), 3u);
}

TEST_F(DictationCycleTest, OutcomesCorrectionTranslationAndKeptRecordings) {
    using Kind = DictationOutcome::Kind;
    // One row of settings, planted answer and expected result. An empty delivered means that
    // nothing may reach the delivery step; an empty task stands for plain transcription.
    struct Case {
        const char* name;
        std::function<TranscriptionResult()> answer;
        bool llm, save, translate;
        QString status, reason;
        std::optional<std::string> delivered;
        std::optional<std::string> task;
        Kind kind;
    };
    // Wraps a fixed transcript in an answer function. It captures just the pointer, which is
    // enough because the cases pass string literals.
    auto text = [](const char* t) { return [t] { return TranscriptionResult::transcript(t); }; };
    const std::vector<Case> cases = {
        {"plain", text("hello"), false, false, false, "Ready", "", "hello", std::nullopt,
         Kind::Delivered},
        {"corrected", text("hello"), true, false, false, "Ready", "", "corrected hello",
         std::nullopt, Kind::Delivered},
        {"nothing heard: said so, the status word stays Ready", text(""), true, false, false,
         "Ready", "No speech heard", std::nullopt, std::nullopt, Kind::NoSpeech},
        {"a failure: shown with its reason, never delivered, never corrected",
         [] { return TranscriptionResult::failure("Model failed to load."); }, true, false, false,
         "Error", "Model failed to load.", std::nullopt, std::nullopt, Kind::Failed},
        {"a transcript that begins with \"Error: \" is a transcript", text("Error: 404 in line 3"),
         false, false, false, "Ready", "", "Error: 404 in line 3", std::nullopt, Kind::Delivered},
        {"transcriber throws",
         []() -> TranscriptionResult { throw std::runtime_error("boom"); }, false, false, false,
         "Error", "boom", std::nullopt, std::nullopt, Kind::Failed},
        {"cancelled: nothing delivered", [] { return TranscriptionResult::cancelled(); }, false,
         false, false, "Ready", "Cancelled", std::nullopt, std::nullopt, Kind::Cancelled},
        {"translate hotkey, recording kept", text("bonjour"), false, true, true, "Ready", "",
         "bonjour", "translate", Kind::Delivered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds one answer and causes one transcription, so the nth case meets the nth
        // answer. A case that transcribed twice would shift the answers of those after it.
        answers.push_back(c.answer);
        config.set("llm_enabled", c.llm);
        config.set("llm_mode", "Rewrite");
        config.set("save_recordings", c.save);
        // Deliveries and saves pile up over the whole loop, so each case is measured against the
        // counts from before it.
        const size_t delivered_before = deliveries().size();
        const int saved_before = calls.saved;
        // Cleared so that the checks on the last status and the single outcome concern this case
        // alone.
        statuses.clear();
        outcomes.clear();

        dictate(0.2, c.translate);
        ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));

        EXPECT_EQ(statuses.back(), c.status);
        EXPECT_EQ(cycle->reason(), c.reason);
        // The step receives an empty optional for plain transcription, while the outcome below
        // spells the same task out as "transcribe".
        EXPECT_EQ(calls.tasks.back(), c.task);
        EXPECT_EQ(calls.saved - saved_before, c.save ? 1 : 0);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].kind, c.kind);
        EXPECT_EQ(outcomes[0].recording_file.has_value(), c.save);
        EXPECT_EQ(outcomes[0].task, c.translate ? "translate" : "transcribe");
        // The test sets neither model nor language, so these two values are the defaults of a
        // fresh configuration.
        EXPECT_EQ(outcomes[0].model, "small");
        EXPECT_EQ(outcomes[0].language, "auto");
        if (c.delivered) {
            ASSERT_EQ(deliveries().size(), delivered_before + 1);
            EXPECT_EQ(deliveries().back().text, *c.delivered);
            EXPECT_EQ(outcomes[0].text, *c.delivered);
            EXPECT_EQ(outcomes[0].corrected(), c.llm);
        } else {
            EXPECT_EQ(deliveries().size(), delivered_before);
        }
    }
    // Correction is on in three cases, but just one of them has text to correct. The silent and
    // the failed recording must not reach the corrector, so a single entry is expected for the
    // whole table.
    EXPECT_EQ(calls.corrections,
              (std::vector<std::pair<std::string, std::string>>{{"hello", "Rewrite"}}));
}

TEST_F(DictationCycleTest, AFailedDeliveryIsAnErrorWithItsReason) {
    DictationSteps steps;
    steps.transcribe = [](const std::vector<float>&, const std::optional<std::string>&,
                          const CancelFlag&) { return TranscriptionResult::transcript("hello"); };
    steps.deliver = [](const std::string&) { throw std::runtime_error("no X display"); };
    // Calls the job function directly, without a cycle or a capture. The correct and
    // save_recording steps stay unset, which works because both features are off by default.
    const DictationOutcome outcome =
        run_dictation_job(config, steps, std::vector<float>(1600, 0.0f), std::nullopt);
    EXPECT_EQ(outcome.kind, DictationOutcome::Kind::Failed);
    EXPECT_EQ(outcome.reason, "no X display");
    // 1600 samples at 16000 per second are 0.1 s; the length is reported even though the delivery
    // failed.
    EXPECT_DOUBLE_EQ(outcome.audio_seconds, 0.1);
}

TEST_F(DictationCycleTest, AMicrophoneThatCannotOpenGivesAnErrorAndNoRecordingState) {
    config.set("input_device", 9999);  // no such device
    cycle->toggle_transcribe();
    EXPECT_FALSE(cycle->is_recording());
    // "Recording" must not flash up before the error, so the list holds this one entry.
    EXPECT_EQ(statuses, (std::vector<QString>{"Error"}));
    EXPECT_EQ(recording, (std::vector<bool>{false}));
    EXPECT_EQ(cycle->reason(), DictationCycle::kMicrophoneFailedReason);
    // The next toggle tries again (and succeeds once the device is back).
    config.set("input_device", nullptr);
    cycle->toggle_transcribe();
    EXPECT_TRUE(cycle->is_recording());
    EXPECT_EQ(cycle->status(), "Recording");
    // Starting a recording clears the reason left by the failed attempt.
    EXPECT_TRUE(cycle->reason().isEmpty());
    cycle->stop();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    // The failed start must not have queued a job, so just the second attempt was transcribed.
    EXPECT_TRUE(calls.tasks.size() == 1u);
}

TEST_F(DictationCycleTest, AJobEndingDuringTheNextRecordingLeavesRecordingShown) {
    std::promise<void> release;
    // A std::function needs a copyable callable. A plain future can only be moved, so the answer
    // captures a shared one.
    std::shared_future<void> released = release.get_future().share();
    answers.push_back([released] {
        released.wait();
        return TranscriptionResult::failure("slow and failed");
    });
    dictate(0.2);
    // The first job is still held back by the promise, so this starts a recording while a
    // transcription is running.
    cycle->toggle_transcribe();
    ASSERT_TRUE(cycle->is_recording());
    release.set_value();
    // Waits for processing alone; idle() would not come true here, since the second recording is
    // still on.
    ASSERT_TRUE(process_events_until([&] { return !cycle->is_processing(); }, 10000));
    EXPECT_EQ(cycle->status(), "Recording");
    EXPECT_TRUE(cycle->is_recording());
    cycle->stop();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    // The earlier failure shows once everything is done.
    EXPECT_EQ(cycle->status(), "Error");
    // The second job succeeds with "text 2", yet its success does not wipe out the failure of the
    // job before it.
    EXPECT_EQ(cycle->reason(), "slow and failed");
}

TEST_F(DictationCycleTest, AbandonCancelsTheRunningJobAndReportsNothingMore) {
    std::promise<void> started;
    // A cycle of its own, whose transcription runs until its cancel flag is raised.
    DictationParts parts;
    parts.audio = std::make_unique<AudioEngine>(config);
    parts.steps.transcribe = [&](const std::vector<float>&, const std::optional<std::string>&,
                                 const CancelFlag& cancel) {
        // A promise can be set just once, so this step suits a cycle that transcribes a single
        // time.
        started.set_value();
        // The step has to look at the flag itself: raising it does not interrupt a running
        // transcription, which ends at its own next check.
        while (!*cancel) {
            std::this_thread::sleep_for(5ms);
        }
        return TranscriptionResult::cancelled();
    };
    parts.steps.deliver = [this](const std::string& text) {
        std::lock_guard lock(calls.mutex);
        calls.deliveries.push_back({text});
    };
    DictationCycle own(config, std::move(parts));
    int finished = 0;
    QObject::connect(&own, &DictationCycle::dictation_finished, [&] { ++finished; });
    own.toggle_transcribe();
    ASSERT_TRUE(process_events_until([&] { return own.audio().recorded_blocks() > 0; }));
    own.toggle_transcribe();
    // Makes sure the job is inside the transcription before it is abandoned; otherwise the test
    // might cancel a job that had not begun.
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    own.abandon();
    ASSERT_TRUE(process_events_until([&] { return !own.job_running(); }, 5000))
        << "the cancel flag did not reach the transcription";
    // Leaves time for a late signal to arrive, so that the zero counts below mean something.
    process_events_for(100);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(deliveries().empty());
    own.toggle_transcribe();  // an abandoned cycle starts nothing
    EXPECT_FALSE(own.is_recording());
}

// A cycle of its own whose transcription runs until its cancel flag is raised (a decoder that
// never ends), for the cancel and the time bound.
struct EndlessTranscription {
    // Atomic because the step counts on the worker thread while the test reads the value from its
    // own.
    std::atomic<int> started{0};
    std::atomic<int> delivered{0};
    std::unique_ptr<DictationCycle> cycle;
    std::vector<DictationOutcome> outcomes;
    std::vector<QString> problems;

    // bound receives the length of the recording in seconds and returns how many seconds its
    // transcription may take.
    EndlessTranscription(ConfigManager& config, std::function<double(double)> bound) {
        DictationParts parts;
        parts.audio = std::make_unique<AudioEngine>(config);
        // The steps and the signal connection keep this pointer, so the object has to stay where
        // it was built. Its atomic members already rule out copying and moving.
        parts.steps.transcribe = [this](const std::vector<float>&,
                                        const std::optional<std::string>&,
                                        const CancelFlag& cancel) {
            ++started;
            while (!*cancel) {
                std::this_thread::sleep_for(5ms);
            }
            return TranscriptionResult::cancelled();
        };
        parts.steps.deliver = [this](const std::string&) { ++delivered; };
        parts.transcription_bound = std::move(bound);
        cycle = std::make_unique<DictationCycle>(config, std::move(parts));
        QObject::connect(cycle.get(), &DictationCycle::dictation_finished,
                         [this](const DictationOutcome& o) { outcomes.push_back(o); });
    }

    // Records a moment, stops, and waits until the transcription runs.
    void dictate_until_transcribing() {
        cycle->toggle_transcribe();
        ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
        process_events_for(300);
        cycle->toggle_transcribe();
        // started is not reset, so on a second use of the same object this wait would pass at
        // once. Call the function once per object.
        ASSERT_TRUE(process_events_until([&] { return started > 0; }, 10000));
        EXPECT_EQ(cycle->status(), "Thinking");
    }
    bool idle() const { return !cycle->is_recording() && !cycle->is_processing(); }
};

TEST_F(DictationCycleTest, CancelStopsTheRunningTranscriptionAndDeliversNothing) {
    // A bound of 600 s is far beyond the test's own waits, so the time limit cannot be what ends
    // the transcription.
    EndlessTranscription own(config, [](double) { return 600.0; });
    own.dictate_until_transcribing();
    process_events_for(300);
    // The job is still running after the pause, so the end seen below is the work of the cancel.
    EXPECT_TRUE(own.cycle->is_processing());
    const double asked = test::seconds_now();
    own.cycle->cancel();
    ASSERT_TRUE(process_events_until([&] { return own.idle(); }, 5000))
        << "the cancel did not reach the transcription";
    // The step checks its flag every 5 ms, so two seconds is a generous limit that still catches a
    // cancel that waits for something else.
    EXPECT_LT(test::seconds_now() - asked, 2.0);
    ASSERT_EQ(own.outcomes.size(), 1u);
    // A cancel still reports an outcome, unlike abandon, after which nothing is reported.
    EXPECT_EQ(own.outcomes[0].kind, DictationOutcome::Kind::Cancelled);
    EXPECT_EQ(own.cycle->status(), "Ready");
    EXPECT_EQ(own.cycle->line(), DictationCycle::kCancelledLine);
    EXPECT_EQ(own.delivered, 0);

    // A cancel during a recording throws the recording away: nothing is transcribed.
    own.cycle->toggle_transcribe();
    ASSERT_TRUE(own.cycle->is_recording());
    own.cycle->cancel();
    EXPECT_FALSE(own.cycle->is_recording());
    EXPECT_EQ(own.cycle->status(), "Ready");
    EXPECT_EQ(own.cycle->line(), DictationCycle::kCancelledLine);
    process_events_for(300);
    // Still 1 from the first dictation: the recording that was thrown away never reached the
    // transcription step.
    EXPECT_EQ(own.started, 1);
    EXPECT_EQ(own.delivered, 0);
    // Idle, a cancel does nothing.
    own.cycle->cancel();
    EXPECT_EQ(own.cycle->status(), "Ready");
}

TEST_F(DictationCycleTest, ATranscriptionPastItsBoundIsStoppedWithAnErrorThatSaysSo) {
    std::vector<double> asked_for;
    EndlessTranscription own(config, [&](double audio_seconds) {
        // Notes the length the cycle passes in, which is compared with the recording time further
        // down.
        asked_for.push_back(audio_seconds);
        return 1.0;
    });
    const double began = test::seconds_now();
    own.dictate_until_transcribing();
    ASSERT_TRUE(process_events_until([&] { return own.idle(); }, 10000))
        << "the bound did not stop the transcription";
    // Timing began before the recording, so this span holds the recording time as well as the 1 s
    // bound.
    EXPECT_GT(test::seconds_now() - began, 1.0);
    ASSERT_EQ(own.outcomes.size(), 1u);
    // The step returns cancelled here just as it does after a user's cancel. The cycle has to tell
    // the two apart and turn the expired bound into a failure.
    EXPECT_EQ(own.outcomes[0].kind, DictationOutcome::Kind::Failed);
    EXPECT_EQ(own.cycle->status(), "Error");
    // The text between this start and the ending checked below holds the audio length, which
    // varies from run to run, so the message is compared in two parts.
    EXPECT_TRUE(own.cycle->reason().startsWith("The transcription took longer than 1 s for "))
        << own.cycle->reason().toStdString();
    EXPECT_TRUE(own.cycle->reason().endsWith(" s of audio and was stopped."));
    EXPECT_EQ(own.delivered, 0);
    // The bound was asked with the recording's length (a few tenths of a second here).
    ASSERT_FALSE(asked_for.empty());
    EXPECT_GT(asked_for.front(), 0.2);
    EXPECT_LT(asked_for.front(), 5.0);
    // The default bound leaves a normal transcription (a fraction of the audio) all its time.
    EXPECT_DOUBLE_EQ(DictationCycle::default_transcription_bound(0.0), 20.0);
    // The two points fit 20 s plus three times the audio length: 20 + 3 * 60 = 200.
    EXPECT_DOUBLE_EQ(DictationCycle::default_transcription_bound(60.0), 200.0);
}

TEST_F(DictationCycleTest, ASoundServerLostMidRecordingStopsItAndTranscribesWhatWasKept) {
    std::vector<QString> problems;
    std::vector<QString> lines;
    QObject::connect(cycle.get(), &DictationCycle::problem,
                     [&](const QString& text) { problems.push_back(text); });
    // Status and line are stored together, because the test must show that the loss was on display
    // while the state was "Thinking".
    QObject::connect(cycle.get(), &DictationCycle::state_changed,
                     [&] { lines.push_back(cycle->status() + ": " + cycle->line()); });
    cycle->toggle_transcribe();
    ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
    process_events_for(500);
    const pid_t server = test::sound_server_pid();
    ASSERT_GT(server, 0);
    // SIGKILL cannot be handled, so the server disappears without closing its streams in an
    // orderly way.
    ASSERT_EQ(kill(server, SIGKILL), 0);
    // The recording ends by itself (the user pressed nothing) and is transcribed.
    const bool stopped = process_events_until([&] { return idle(); }, 15000);
    // Restarted before the result is asserted: a failed ASSERT leaves the test at once, and later
    // tests would then have no sound server.
    const bool restarted = test::restart_sound_server();
    ASSERT_TRUE(stopped) << "the recording went on after the sound server died";
    ASSERT_TRUE(restarted);
    // Exactly one entry: the loss is announced once.
    EXPECT_EQ(problems, (std::vector<QString>{DictationCycle::kInputLostLine}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        QString("Thinking: ") + DictationCycle::kInputLostLine),
              lines.end());
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, "text 1");
    ASSERT_EQ(calls.sample_counts.size(), 1u);
    // 4000 samples are 0.25 s, about half of what was recorded before the server was killed.
    EXPECT_GT(calls.sample_counts[0], 4000u) << "what was recorded before the loss was dropped";
    // The text was delivered and the status is an error all the same, so the user learns that the
    // recording was cut short.
    EXPECT_EQ(cycle->status(), "Error");
    EXPECT_EQ(cycle->line(), DictationCycle::kInputLostReason);
    // The next recording, on the new sound server, is an ordinary one.
    dictate(0.3);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(cycle->status(), "Ready");
    // An ordinary dictation afterwards replaces the error and leaves no line behind.
    EXPECT_TRUE(cycle->line().isEmpty());
}

// Writes a WAV of tones ("t<seconds>") and gaps ("g<seconds>") for play().
std::string make_pattern(const test::TempFolder& folder, const std::vector<std::string>& spec) {
    // Collects one shell command line. For {"t0.5", "g1.2", "t0.5"} it writes p0.wav, p1.wav and
    // p2.wav, then joins them into pattern.wav, 2.2 s long.
    std::string make;
    std::string parts;
    int n = 0;
    for (const std::string& piece : spec) {
        const std::string file = (folder.path() / ("p" + std::to_string(n++) + ".wav")).string();
        const std::string seconds = piece.substr(1);
        // A tone is a 440 Hz sine at half volume, and a gap is the given length of silence. The
        // pieces share rate, channel count and sample size so that sox can join them, and "&&"
        // ends the chain at the first failure.
        make += "sox -n -r 16000 -c 1 -b 16 " + file +
                (piece[0] == 't' ? " synth " + seconds + " sine 440 vol 0.5"
                                 : " trim 0 " + seconds) +
                " && ";
        parts += " " + file;
    }
    const std::string out = (folder.path() / "pattern.wav").string();
    EXPECT_TRUE(test::wait_for_success(test::spawn_shell(make + "sox" + parts + " " + out), 20s));
    return out;
}

// Plays a WAV into the virtual microphone; once sound arrives, the silence auto-stop gets its
// real duration (it waits while the player starts up).
pid_t play(ConfigManager& config, DictationCycle& cycle, const std::string& wav,
           double silence_duration) {
    // The player runs on its own and this function returns before it ends, so the caller has to
    // wait for the returned process.
    const pid_t player = test::spawn_shell("paplay --device=vmic_sink " + wav);
    EXPECT_TRUE(process_events_until([&] { return cycle.audio().sound_blocks() > 0; }, 10000));
    // Until this line the fixture's 30 s applies, so a slow player start cannot end the recording.
    config.set("silence_duration", silence_duration);
    return player;
}

TEST_F(DictationCycleTest, AQuietStretchStartsTheTranscriptionBeforeTheStop) {
    const std::string wav = make_pattern(home, {"t0.6"});
    // Written by the answer on the worker thread and read by the test, hence atomic.
    std::atomic<double> began{0.0};
    answers.push_back([&] {
        began = test::seconds_now();
        return TranscriptionResult::transcript("early words");
    });
    double thinking_at = 0.0;
    QObject::connect(cycle.get(), &DictationCycle::state_changed, [&] {
        // The check for 0.0 keeps the time of the first "Thinking"; later signals in the same
        // state must not move it.
        if (cycle->status() == "Thinking" && thinking_at == 0.0) {
            thinking_at = test::seconds_now();
        }
    });
    cycle->toggle_transcribe();
    ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
    // The tone lasts 0.6 s and is followed by quiet, so the early transcription has the 1.5 s of
    // the auto-stop to begin in.
    const pid_t player = play(config, *cycle, wav, 1.5);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 20000));
    EXPECT_TRUE(test::wait_for_success(player, 10s));

    // The stop has to take over the transcription begun in the quiet stretch; a second task would
    // mean that it was thrown away and repeated.
    ASSERT_EQ(calls.tasks.size(), 1u) << "the recording was transcribed again after the stop";
    EXPECT_LT(began.load(), thinking_at) << "the transcription did not start before the stop";
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, "early words");
    ASSERT_EQ(outcomes.size(), 1u);
    // The dictation's audio is what was transcribed: shorter than the whole recording, which
    // ran on for the auto-stop's 1.5 s of quiet.
    EXPECT_NEAR(outcomes[0].audio_seconds, calls.sample_counts[0] / 16000.0, 1e-9);
    // The stop comes after about 1.5 s of quiet, so a lead of more than 0.5 s puts the early start
    // within roughly the first second.
    EXPECT_GT(thinking_at - began, 0.5) << "the early start came late in the auto-stop's wait";
}

// With the model released after each use, an early start would load it once more for every
// pause: the transcription waits for the stop.
TEST_F(DictationCycleTest, NoEarlyStartWhileTheModelIsReleasedAfterEachUse) {
    config.set("unload_models_after_use", true);
    const std::string wav = make_pattern(home, {"t0.6"});
    std::atomic<double> began{0.0};
    answers.push_back([&] {
        began = test::seconds_now();
        return TranscriptionResult::transcript("words");
    });
    double thinking_at = 0.0;
    QObject::connect(cycle.get(), &DictationCycle::state_changed, [&] {
        if (cycle->status() == "Thinking" && thinking_at == 0.0) {
            thinking_at = test::seconds_now();
        }
    });
    cycle->toggle_transcribe();
    ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
    // Same tone and same 1.5 s of quiet as in the early start test, so the setting alone accounts
    // for the different order.
    const pid_t player = play(config, *cycle, wav, 1.5);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 20000));
    EXPECT_TRUE(test::wait_for_success(player, 10s));
    config.set("unload_models_after_use", false);

    ASSERT_EQ(calls.tasks.size(), 1u);
    // The opposite of the early start case: "Thinking" is shown first and the transcription begins
    // after it.
    EXPECT_GT(began.load(), thinking_at) << "the transcription started before the stop";
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, "words");
}

TEST_F(DictationCycleTest, SoundAfterAnEarlyStartCancelsItAndTheWholeRecordingCounts) {
    // The 1.2 s gap is shorter than the 1.5 s silence duration, so the recording survives it, yet
    // long enough for an early transcription to begin before the second tone.
    const std::string wav = make_pattern(home, {"t0.5", "g1.2", "t0.5"});
    std::atomic<bool> first_cancelled{false};
    // The first transcription (in the gap) runs until it is cancelled.
    DictationParts parts;
    parts.audio = std::make_unique<AudioEngine>(config);
    std::vector<std::size_t> sizes;
    // sizes is written on the worker thread and needs a lock of its own, as this cycle does not
    // use the fixture's transcribe step.
    std::mutex sizes_mutex;
    parts.steps.transcribe = [&](const std::vector<float>& samples,
                                 const std::optional<std::string>&, const CancelFlag& cancel) {
        std::size_t n;
        {
            std::lock_guard lock(sizes_mutex);
            sizes.push_back(samples.size());
            n = sizes.size();
        }
        if (n == 1) {
            // The deadline lets the test fail instead of hanging if the cancel does not arrive.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!*cancel && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            // Stays false when the loop ended by the deadline, which is how the test tells a
            // cancel from a timeout.
            first_cancelled = cancel->load();
            return TranscriptionResult::cancelled();
        }
        return TranscriptionResult::transcript("call " + std::to_string(n));
    };
    parts.steps.deliver = [this](const std::string& text) {
        std::lock_guard lock(calls.mutex);
        calls.deliveries.push_back({text});
    };
    DictationCycle own(config, std::move(parts));
    std::vector<DictationOutcome> own_outcomes;
    QObject::connect(&own, &DictationCycle::dictation_finished,
                     [&](const DictationOutcome& o) { own_outcomes.push_back(o); });
    own.toggle_transcribe();
    ASSERT_TRUE(process_events_until([&] { return own.audio().recorded_blocks() > 0; }));
    const pid_t player = play(config, own, wav, 1.5);
    ASSERT_TRUE(process_events_until([&] { return !own.is_recording(); }, 20000));
    ASSERT_TRUE(process_events_until([&] { return !own.is_processing(); }, 20000));
    EXPECT_TRUE(test::wait_for_success(player, 10s));

    EXPECT_TRUE(first_cancelled) << "the early transcription in the gap was not cancelled";
    ASSERT_EQ(own_outcomes.size(), 1u);
    ASSERT_EQ(deliveries().size(), 1u);
    std::lock_guard lock(sizes_mutex);
    // At least two, not exactly two: the quiet after the second tone may lead to more than one
    // further call.
    ASSERT_GE(sizes.size(), 2u);
    // The delivered text names the call that produced it, and this must be the last one, made on
    // the fullest recording.
    EXPECT_EQ(deliveries()[0].text, "call " + std::to_string(sizes.size()));
    // What was delivered holds both tones and the gap.
    EXPECT_GE(sizes.back(), static_cast<std::size_t>(16000 * 2.0));
    // The early call saw the first tone and part of the gap, so it must have received fewer
    // samples than the last one.
    EXPECT_LT(sizes.front(), sizes.back());
}

TEST_F(DictationCycleTest, JobsRunInTheOrderOfTheStopsAndTheStatusWaitsForTheLast) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds the first job back, so the second dictation is stopped while the first is still being
    // transcribed. The second finds no planted answer and gives "text 2".
    answers.push_back([released] {
        released.wait();
        return TranscriptionResult::transcript("first");
    });
    dictate(0.2);
    dictate(0.2);
    // Gives the second job time to overtake if the cycle allowed it; the order of the deliveries
    // below would show that.
    process_events_for(300);
    EXPECT_TRUE(cycle->is_processing());
    EXPECT_EQ(cycle->status(), "Thinking");
    release.set_value();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    ASSERT_EQ(deliveries().size(), 2u);
    EXPECT_EQ(deliveries()[0].text, "first");
    EXPECT_EQ(deliveries()[1].text, "text 2");
    // No false between the two jobs: processing stays on until the last one is done.
    EXPECT_EQ(processing, (std::vector<bool>{false, true, false}));
    // "Ready" appears once, at the very end. The state before the first recording is not in the
    // list, since that is filled by change signals.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Ready"), 1);
}

}  // namespace
}  // namespace parlomi
