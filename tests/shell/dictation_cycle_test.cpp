// The desktop dictation cycle on a real audio capture (the harness's virtual microphone), with
// stand-ins for the transcriber, the corrector, the text delivery and the recording archive.

#include "dictation_cycle.h"

#include "event_wait.h"
#include "temp_folder.h"
#include "../audio/virtual_microphone.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace parlomi {
namespace {

using namespace std::chrono_literals;
using test::process_events_for;
using test::process_events_until;

struct Delivery {
    std::string text, method;
    int speed;
};

struct Calls {
    std::mutex mutex;
    // One entry per transcription, so its size is also the number of calls so far. A plain
    // dictation leaves nullopt, the translate hotkey "translate".
    std::vector<std::optional<std::string>> tasks;
    std::vector<size_t> sample_counts;
    std::vector<std::thread::id> transcribe_threads;
    std::vector<std::pair<std::string, std::string>> corrections;
    std::vector<Delivery> deliveries;
    int saved = 0;
};


class DictationCycleTest : public ::testing::Test {
  protected:
    test::TempFolder home;
    // Built from home's path, so it has to stay declared after home.
    ConfigManager config{home.path()};
    Calls calls;
    // What the stand-in transcriber answers, in order; then "text N".
    std::vector<std::function<std::string()>> answers;
    // Declared after config, calls and answers because its parts use them by reference: members
    // are destroyed in reverse order, so the cycle goes first.
    std::unique_ptr<DictationCycle> cycle;
    std::vector<QString> statuses;
    std::vector<bool> recording, processing;

    void SetUp() override {
        PARLOMI_REQUIRE_VIRTUAL_MICROPHONE();
        config.set("silence_duration", 30.0);  // no auto-stop unless a test asks for it
        CycleParts parts;
        parts.audio = std::make_unique<AudioEngine>(config);
        // Runs on the cycle's transcription thread. EXPECT_FALSE on is_file pins that a dictation
        // is never passed on as a file.
        parts.transcribe = [this](const std::vector<float>& samples, bool is_file,
                                  const std::optional<std::string>& task) {
            EXPECT_FALSE(is_file);
            size_t n;
            {
                std::lock_guard lock(calls.mutex);
                calls.tasks.push_back(task);
                calls.sample_counts.push_back(samples.size());
                calls.transcribe_threads.push_back(std::this_thread::get_id());
                // Counted after the push, so the first call gets 1 and uses answers[0]. With one
                // answer queued, the second call gets 2, finds none left and returns "text 2".
                n = calls.tasks.size();
            }
            if (n <= answers.size()) {
                return answers[n - 1]();
            }
            return "text " + std::to_string(n);
        };
        parts.correct = [this](const std::string& text, const std::string& mode) {
            std::lock_guard lock(calls.mutex);
            calls.corrections.emplace_back(text, mode);
            return "corrected " + text;
        };
        parts.inject = [this](const std::string& text, const std::string& method, int speed) {
            std::lock_guard lock(calls.mutex);
            calls.deliveries.push_back({text, method, speed});
        };
        // Ignores the samples and only counts the call; the returned name is fixed and no file is
        // written.
        parts.save_recording = [this](const std::vector<float>&) {
            std::lock_guard lock(calls.mutex);
            ++calls.saved;
            return std::string("saved.wav");
        };
        cycle = std::make_unique<DictationCycle>(config, std::move(parts));
        // These connections name no receiver object, so Qt runs the lambdas in the thread that
        // emits. The three vectors have no lock and rely on the signals coming from the test's
        // thread.
        QObject::connect(cycle.get(), &DictationCycle::status_changed,
                         [this](const QString& s) { statuses.push_back(s); });
        QObject::connect(cycle.get(), &DictationCycle::recording_changed,
                         [this](bool r) { recording.push_back(r); });
        QObject::connect(cycle.get(), &DictationCycle::processing_changed,
                         [this](bool p) { processing.push_back(p); });
    }

    // Both flags count: a stopped recording may still be waiting for its transcription, and a new
    // one can run while an older job is being processed.
    bool idle() { return !cycle->is_recording() && !cycle->is_processing(); }

    // Records for `seconds` once audio flows (a fresh sound server takes a moment to deliver
    // its first block), events flowing meanwhile, then stops with a toggle.
    void dictate(double seconds = 0.4, bool translate = false) {
        translate ? cycle->toggle_translate() : cycle->toggle_transcribe();
        // A failed ASSERT leaves only dictate(), not the test that called it, so the caller goes
        // on with its own checks.
        ASSERT_TRUE(cycle->is_recording());
        ASSERT_TRUE(process_events_until([&] { return cycle->audio().recorded_blocks() > 0; }));
        // The time counts from the first block, not from the toggle: 0.4 becomes 400 ms of flowing
        // audio.
        process_events_for(static_cast<int>(seconds * 1000));
        // The plain toggle also ends a translate recording. The task comes from the toggle that
        // started it, which is why the translate case still expects "translate".
        cycle->toggle_transcribe();
    }

    // Copies the list under the lock, so a caller can index the result freely. It is a snapshot:
    // later deliveries show up only in a new call.
    std::vector<Delivery> deliveries() {
        std::lock_guard lock(calls.mutex);
        return calls.deliveries;
    }
};

TEST_F(DictationCycleTest, ARecordingIsTranscribedAndDeliveredWithTheDeliverySettings) {
    // Set after SetUp has built the cycle, so the test also shows that changed delivery settings
    // take effect without a new cycle.
    config.set("input_method", "Simulate Typing");
    config.set("typing_speed", 250);
    int levels = 0;
    QObject::connect(cycle.get(), &DictationCycle::level_changed, [&](double) { ++levels; });

    dictate(0.6);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));

    // The whole list is compared, so a repeated or additional status fails the test just as a
    // missing one does.
    EXPECT_EQ(statuses, (std::vector<QString>{"Recording", "Thinking", "Ready"}));
    EXPECT_EQ(recording, (std::vector<bool>{true, false}));
    EXPECT_EQ(processing, (std::vector<bool>{true, false}));
    EXPECT_GT(levels, 3);
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, "text 1");
    EXPECT_EQ(deliveries()[0].method, "Simulate Typing");
    EXPECT_EQ(deliveries()[0].speed, 250);
    // The bound is 4800 samples, half of what 0.6 s holds at 16000 a second, which leaves room for
    // audio lost at either end.
    EXPECT_GT(calls.sample_counts[0], 16000u * 3 / 10);  // about 0.6 s of audio
    // The transcriber must not run on the thread of the event loop, which would stand still until
    // the text is there.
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
    // The order of the queue matters. The toggle comes first and ends the recording, so both stops
    // find nothing to end; a toggle queued behind a stop would start a new recording instead.
    QMetaObject::invokeMethod(cycle.get(), [&] { cycle->stop(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(cycle.get(), [&] { cycle->stop(); }, Qt::QueuedConnection);
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(calls.tasks.size(), 1u);
    EXPECT_EQ(deliveries().size(), 1u);

    // A toggle after that finds the capture idle and starts a new recording.
    cycle->toggle_transcribe();
    EXPECT_TRUE(cycle->is_recording());
    // Stops without waiting for a first block: even such a short recording must reach the
    // transcriber, taking the task count from 1 to 2.
    cycle->stop();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(calls.tasks.size(), 2u);
}

TEST_F(DictationCycleTest, TheSilenceAutoStopEndsARecordingOnTheCyclesThread) {
    // Replaces the 30 s from SetUp before the recording starts, so half a second of quiet after
    // the speech is enough.
    config.set("silence_duration", 0.5);
    cycle->toggle_transcribe();
    const pid_t speaker = test::start_speaking("Testing the silence stop.");
    // Nothing in this test calls stop() or toggles again, so the recording can only end by itself.
    // The 20 s have to cover the spoken sentence and the silence after it.
    ASSERT_TRUE(process_events_until([&] { return !cycle->is_recording(); }, 20000));
    EXPECT_TRUE(test::wait_for_success(speaker, 10s));
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    EXPECT_EQ(statuses, (std::vector<QString>{"Recording", "Thinking", "Ready"}));
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(DictationCycleTest, OutcomesCorrectionTranslationAndKeptRecordings) {
    // An empty `delivered` means that nothing may be delivered at all, which differs from
    // delivering an empty text.
    struct Case {
        const char* name;
        std::function<std::string()> answer;
        bool llm, save, translate;
        QString status;
        std::optional<std::string> delivered;
        std::optional<std::string> task;
    };
    const std::vector<Case> cases = {
        {"plain", [] { return std::string("hello"); }, false, false, false, "Ready", "hello",
         std::nullopt},
        {"corrected", [] { return std::string("hello"); }, true, false, false, "Ready",
         "corrected hello", std::nullopt},
        {"nothing heard", [] { return std::string(); }, true, false, false, "Ready",
         std::nullopt, std::nullopt},
        {"error text: shown as Error, delivered as the text, not corrected",
         [] { return std::string("Error: no model"); }, true, false, false, "Error",
         "Error: no model", std::nullopt},
        {"transcriber throws", []() -> std::string { throw std::runtime_error("boom"); }, false,
         false, false, "Error", std::nullopt, std::nullopt},
        {"translate hotkey, recording kept", [] { return std::string("bonjour"); }, false, true,
         true, "Ready", "bonjour", "translate"},
    };
    // One cycle serves all cases and `answers` keeps growing. Each case must cause exactly one
    // transcription, or the later cases would get the wrong answer: the third case is call 3 and
    // takes answers[2].
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.push_back(c.answer);
        config.set("llm_enabled", c.llm);
        config.set("llm_mode", "Rewrite");
        config.set("save_recordings", c.save);
        // Deliveries and saves add up over the cases, so each case compares with the counts from
        // before it; only the statuses start afresh.
        const size_t delivered_before = deliveries().size();
        const int saved_before = calls.saved;
        statuses.clear();

        dictate(0.2, c.translate);
        ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));

        EXPECT_EQ(statuses.back(), c.status);
        EXPECT_EQ(calls.tasks.back(), c.task);
        EXPECT_EQ(calls.saved - saved_before, c.save ? 1 : 0);
        if (c.delivered) {
            ASSERT_EQ(deliveries().size(), delivered_before + 1);
            EXPECT_EQ(deliveries().back().text, *c.delivered);
        } else {
            EXPECT_EQ(deliveries().size(), delivered_before);
        }
    }
    // Checked once over all cases. Correction is on in three of them, but the empty text and the
    // error text must not reach the corrector, which leaves the single "hello".
    EXPECT_EQ(calls.corrections,
              (std::vector<std::pair<std::string, std::string>>{{"hello", "Rewrite"}}));
}

TEST_F(DictationCycleTest, JobsRunInTheOrderOfTheStopsAndTheStatusWaitsForTheLast) {
    std::promise<void> release;
    // Shared because a std::function must be copyable and a plain future is not.
    std::shared_future<void> released = release.get_future().share();
    answers.push_back([released] {
        released.wait();
        return std::string("first");
    });
    dictate(0.2);
    // Recorded while the first job is held in the transcriber: a pending job must not keep a new
    // recording from starting.
    dictate(0.2);
    // Gives the second job time to overtake the first, if it could, before the first is released.
    process_events_for(300);
    EXPECT_TRUE(cycle->is_processing());
    EXPECT_EQ(cycle->status(), "Thinking");
    release.set_value();
    ASSERT_TRUE(process_events_until([&] { return idle(); }, 10000));
    ASSERT_EQ(deliveries().size(), 2u);
    EXPECT_EQ(deliveries()[0].text, "first");
    EXPECT_EQ(deliveries()[1].text, "text 2");
    // Two jobs, but one true and one false: processing stays on from the first stop until the last
    // job is done.
    EXPECT_EQ(processing, (std::vector<bool>{true, false}));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Ready"), 1);
}

}  // namespace
}  // namespace parlomi
