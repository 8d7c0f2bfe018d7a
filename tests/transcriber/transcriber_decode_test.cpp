// Transcription: the options handed to the model, the text put together from its segments, and
// the two error results. The first group decodes with the real recognizer and a generated model
// and reads what was dispatched from the log; the second hands over to a model that records
// the options it was given.

#include "fetch_error.h"
#include "transcriber_fixture.h"
#include "transcription_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <whisper.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// Drives WhisperTranscriber::transcribe, warm_up and load_model in two ways. RealDecodeTest loads
// a generated model and judges by the results and the captured log. RecordedDecodeTest injects a
// loader whose RecordingModel writes its options into a Recorder and fails, cancels or waits as
// the test has set there, which makes options, load attempts and overlapping calls visible. Both
// take config, models and log from the common fixture, and settings changed between two calls
// apply to the next one. The helper here makes a quiet 220 Hz tone at 16000 samples a second, so
// tone(0.5) has 8000 samples.
std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / 16000.0));
    }
    return samples;
}

class RealDecodeTest : public test::TranscriberTest {
  protected:
    void SetUp() override {
        TranscriberTest::SetUp();
        install_model("faster-whisper-tiny");
        transcriber = make_transcriber();
        // Loading here and clearing the log afterwards leaves only a test's own lines, which is
        // what the checks of the first message and of the load count rely on.
        transcriber->load_model();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // model that did not load.
        ASSERT_TRUE(transcriber->is_loaded());
        log.clear();
    }

    // The "Model Dispatch" line of the last transcription.
    std::string dispatch_line() const {
        // Later matches overwrite earlier ones, so the last dispatch wins; without any the result
        // is empty and the comparison fails.
        std::string found;
        for (const auto& m : log.messages()) {
            if (m.rfind("Model Dispatch: ", 0) == 0) {
                found = m;
            }
        }
        return found;
    }

    // Declared in the derived fixture, so it is destroyed before the members of the base fixture.
    std::unique_ptr<WhisperTranscriber> transcriber;
};

TEST_F(RealDecodeTest, ARecordingWithoutSpeechGivesTheEmptyText) {
    config.set("vad_filter", true);
    const std::string text = test::outcome_text(transcriber->transcribe(std::vector<float>(32000, 0.0f)));
    // Fatal, because front() below must not be called on an empty list.
    ASSERT_GE(log.messages().size(), 1u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(log.count("Final Transcription Output: ''"), 1);
    EXPECT_EQ(log.messages().front(), "Starting transcription... (is_file=False, task=None)");
}

TEST_F(RealDecodeTest, TheTranscriptReachesTheLogOnlyAtTheDebugLevel) {
    config.set("vad_filter", true);
    {
        // The level goes back at the end of the block; the captured messages are read only after
        // that, which is fine because the sink keeps them.
        test::LogLevel by_default{spdlog::level::info};
        (void)transcriber->transcribe(std::vector<float>(32000, 0.0f));
    }
    const auto messages = log.messages();
    // This line shows that the capture was working at the info level; without it, a count of zero
    // below could also mean that nothing was logged at all.
    EXPECT_EQ(log.count("Starting transcription... (is_file=False, task=None)"), 1);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                                return m.rfind("Final Transcription Output", 0) == 0;
                            }),
              0);
}

TEST_F(RealDecodeTest, DispatchFollowsTheSettingsAndTheTask) {
    struct Case {
        const char* name;
        Json settings;
        std::optional<std::string> task;
        std::string dispatch;
        bool forced_beam;
        bool invalid_task;
    };
    // A translation turns ConditionPrev off and raises the beam to at least 5: 1 becomes 5, while
    // 8 stays. In the last row the beam is given as text and read as 2, and the unknown task of
    // the call falls back to "transcribe", not to the stored "translate".
    const std::vector<Case> cases = {
        {"beam 4.7 is used as 4",
         {{"beam_size", 4.7}, {"language", "auto"}},
         std::nullopt,
         "Model Dispatch: Task='transcribe', Language='None', ConditionPrev=True, Beam=4",
         false,
         false},
        {"Translate with blanks, beam raised to 5",
         {{"beam_size", 1}, {"language", "de"}},
         " Translate ",
         "Model Dispatch: Task='translate', Language='de', ConditionPrev=False, Beam=5",
         true,
         false},
        {"translation keeps beam 8",
         {{"beam_size", 8}, {"language", "auto"}},
         "translate",
         "Model Dispatch: Task='translate', Language='None', ConditionPrev=False, Beam=8",
         false,
         false},
        {"beam 20 is cut to the engine's 8, and the log says 8",
         {{"beam_size", 20}, {"language", "auto"}},
         std::nullopt,
         "Model Dispatch: Task='transcribe', Language='None', ConditionPrev=True, Beam=8",
         false,
         false},
        {"an unknown task transcribes",
         {{"beam_size", "2"}, {"task", "translate"}},
         "summarize",
         "Model Dispatch: Task='transcribe', Language='None', ConditionPrev=True, Beam=2",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.set_bulk(c.settings);
        config.set("vad_filter", true);
        // Cleared for each row, because the notices below are counted as exactly one or none.
        log.clear();
        // Silence with the voice filter on: the recognizer checks the options, then finds
        // nothing to decode.
        const std::string text = test::outcome_text(
            transcriber->transcribe(std::vector<float>(16000, 0.0f), false, c.task));
        EXPECT_EQ(text.rfind("failed: ", 0), std::string::npos) << text;
        EXPECT_EQ(dispatch_line(), c.dispatch);
        EXPECT_EQ(log.count("Forcing beam_size=5 for Translation task."), c.forced_beam ? 1 : 0);
        EXPECT_EQ(log.count("Invalid task 'summarize' detected. Defaulting to 'transcribe'."),
                  c.invalid_task ? 1 : 0);
        // The rows share one config and not each of them sets the task, so the last row's
        // "translate" must not stay behind.
        config.set_bulk({{"task", "transcribe"}, {"language", "auto"}});
    }
}

TEST_F(RealDecodeTest, ABeamWidthOfLettersIsAnErrorTextAndTheModelStays) {
    config.set("beam_size", "abc");
    const std::string text = test::outcome_text(transcriber->transcribe(tone(0.5)));
    // The value is quoted as JSON, so the message shows that it was text and not a number.
    EXPECT_EQ(text, "failed: beam_size must be a whole number, got \"abc\"");
    EXPECT_EQ(log.count("Transcription failed: beam_size must be a whole number, got \"abc\""), 1);
    EXPECT_TRUE(transcriber->is_loaded());
}

TEST_F(RealDecodeTest, TheResultNamesTheLanguageGivenOrDetected) {
    // With the filter on, a plain tone might be dropped as holding no speech, and nothing would
    // reach the decoder.
    config.set("vad_filter", false);
    config.set("language", "de");
    const TranscriptionResult given = transcriber->transcribe(tone(1.0));
    ASSERT_TRUE(given.ok()) << given.reason;
    EXPECT_EQ(test::outcome_text(given), kPlanted);
    EXPECT_EQ(given.language, "de");

    // Detected: one of the engine's codes, never the setting's "auto".
    config.set("language", "auto");
    const TranscriptionResult detected = transcriber->transcribe(tone(1.0));
    ASSERT_TRUE(detected.ok()) << detected.reason;
    EXPECT_EQ(test::outcome_text(detected), kPlanted);
    // whisper_lang_id gives -1 for a code it does not know, "auto" among them. The check leaves
    // open which language a tone is taken for.
    EXPECT_GE(whisper_lang_id(detected.language.c_str()), 0) << detected.language;
}

TEST_F(RealDecodeTest, ARaisedCancelFlagGivesTheCancelledResultAndTheModelStays) {
    // Raised before the call starts, so the result does not depend on timing.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_TRUE(transcriber->transcribe(tone(20), false, std::nullopt, cancel).was_cancelled());
    EXPECT_TRUE(transcriber->is_loaded());
    // The same flag, lowered, gives an ordinary empty result: the cancellation is not remembered
    // by the transcriber.
    cancel->store(false);
    EXPECT_EQ(test::outcome_text(transcriber->transcribe(std::vector<float>(16000, 0.0f), false,
                                                         std::nullopt, cancel)),
              "");
}

TEST_F(RealDecodeTest, WarmUpRunsOnlyOnALoadedModel) {
    EXPECT_TRUE(transcriber->warm_up());
    EXPECT_TRUE(log_has("Model warmed up in "));
    // An unloaded model makes warm_up return false instead of loading one, which the last line
    // confirms.
    transcriber->unload_model();
    EXPECT_FALSE(transcriber->warm_up()) << "loads nothing";
    EXPECT_FALSE(transcriber->is_loaded());
}

TEST_F(RealDecodeTest, LowVramModeUnloadsAfterEveryTranscription) {
    config.set("unload_models_after_use", true);
    // Silence is enough: the model is dropped even when the transcription finds no text.
    transcriber->transcribe(std::vector<float>(16000, 0.0f));
    EXPECT_FALSE(transcriber->is_loaded());
    EXPECT_EQ(log.count("Whisper Model unloaded (Low VRAM Mode)."), 1);

    // Without this the count below could take in lines from the first call.
    log.clear();
    transcriber->transcribe(std::vector<float>(16000, 0.0f));
    EXPECT_EQ(log.count("Loading Model: tiny on cpu (int8)..."), 1) << "loaded again on demand";
}

// A model that records what it was asked; its segments and failures are set by the test.
struct Recorder {
    // Appended before a set failure or cancellation is thrown, so calls that fail are listed too.
    std::vector<TranscribeOptions> calls;
    std::vector<std::pair<std::string, std::string>> loads;  // (device, compute type)
    std::vector<Segment> segments;
    std::string load_error;    // thrown (as a recognizer error) by the next loads when set
    bool fetch_error = false;  // throw it as a fetch error instead
    std::string decode_error;
    bool cancelled = false;  // the next transcriptions stop as cancelled
    std::vector<TranscribeOptions> warm_ups;
    bool warm_up_waits_for_stop = false;  // the warm-up runs until its cancel flag is raised
    // Atomic because the test thread polls it while the warm-up runs on another thread.
    std::atomic<bool> warm_up_running{false};
    // Models constructed and not yet destroyed; it tells whether an old model was still there
    // during a load.
    std::atomic<int> alive{0};
    std::atomic<int> running{0};
    // The highest number of transcribe calls seen inside the model at once; 1 means they ran one
    // after another.
    std::atomic<int> most_running{0};
    // Taken inside the loader before the new model is built, so it counts the older models only.
    int alive_at_last_load = 0;
};

class RecordingModel final : public SpeechModel {
  public:
    // The model keeps a reference, so the Recorder has to outlive each model made from it.
    explicit RecordingModel(Recorder& r) : r_(r) { ++r_.alive; }
    ~RecordingModel() override { --r_.alive; }
    std::vector<Segment> transcribe(const std::vector<float>&,
                                    const TranscribeOptions& options) override {
        const int now = ++r_.running;
        r_.most_running = std::max(r_.most_running.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let callers overlap
        --r_.running;
        r_.calls.push_back(options);
        if (!r_.decode_error.empty()) {
            throw std::runtime_error(r_.decode_error);
        }
        if (r_.cancelled) {
            throw TranscriptionCancelled();
        }
        return r_.segments;
    }
    void warm_up(const TranscribeOptions& options) override {
        r_.warm_ups.push_back(options);
        if (!r_.warm_up_waits_for_stop) {
            return;
        }
        // Raised only after the options are stored, so a test that sees it knows the pass is
        // inside the model.
        r_.warm_up_running = true;
        // An upper bound, so that a warm-up nobody stops ends the test with a failure instead of
        // hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The pointer is tested before it is read, as the options may carry no cancel flag.
        while (!(options.cancel && *options.cancel) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        r_.warm_up_running = false;
        // Only a raised flag counts as a cancellation; running out of time returns like a finished
        // warm-up, which the test can tell apart.
        if (options.cancel && *options.cancel) {
            throw TranscriptionCancelled();
        }
    }

  private:
    Recorder& r_;
};

class RecordedDecodeTest : public test::TranscriberTest {
  protected:
    // Declared before the transcriber and so destroyed after it: the destructor of a model still
    // loaded counts down in here.
    Recorder recorder;
    std::unique_ptr<WhisperTranscriber> transcriber = std::make_unique<WhisperTranscriber>(
        config, models,
        [this](const std::string&, const std::string& device, const std::string& compute,
               const fs::path&, bool) -> std::unique_ptr<SpeechModel> {
            // Noted before anything can throw, so failed attempts are counted as well; the tests
            // of the CPU retry depend on that.
            recorder.loads.emplace_back(device, compute);
            recorder.alive_at_last_load = recorder.alive;
            if (!recorder.load_error.empty()) {
                // The same text can be thrown as either type, which lets a test show that the type
                // of the error changes what the transcriber does next.
                if (recorder.fetch_error) {
                    throw ModelFetchError(ModelFetchError::Kind::Storage, recorder.load_error);
                }
                throw RecognizerError(recorder.load_error);
            }
            return std::make_unique<RecordingModel>(recorder);
        });
};

TEST_F(RecordedDecodeTest, OptionsHandedToTheModel) {
    // best_of is stored as text on purpose; the model has to receive the number 3.
    config.set_bulk({{"best_of", "3"},
                     {"vad_filter", true},
                     {"initial_prompt", "Hello."},
                     {"condition_on_previous_text", true},
                     {"language", "de"}});
    transcriber->transcribe(tone(0.1));
    transcriber->transcribe(tone(0.1), true, "translate");
    // The empty prompt and "auto" set up the last two calls: one translates and gets a prompt of
    // its own, the other transcribes and gets none.
    config.set_bulk({{"initial_prompt", ""}, {"language", "auto"}});
    transcriber->transcribe(tone(0.1), false, "translate");
    transcriber->transcribe(tone(0.1));

    // Fatal, because the references below index into the list.
    ASSERT_EQ(recorder.calls.size(), 4u);
    const auto& live = recorder.calls[0];
    EXPECT_EQ(live.best_of, 3);
    EXPECT_TRUE(live.vad_filter);
    EXPECT_EQ(live.vad_min_silence_ms, 500);
    EXPECT_TRUE(live.without_timestamps);
    EXPECT_TRUE(live.condition_on_previous_text);
    EXPECT_EQ(live.initial_prompt, "Hello.");
    EXPECT_EQ(live.language, "de");

    const auto& file_translation = recorder.calls[1];
    EXPECT_FALSE(file_translation.vad_filter) << "no voice filter for files";
    EXPECT_EQ(file_translation.task, "translate");
    // The setting is still true here; the translation alone turns it off, and the fourth call, a
    // transcription, has it on again.
    EXPECT_FALSE(file_translation.condition_on_previous_text);
    EXPECT_EQ(file_translation.initial_prompt, "Hello.") << "a set prompt stays";

    const auto& plain_translation = recorder.calls[2];
    // The built-in prompt steps in only when the user's is empty; the call before kept "Hello.".
    EXPECT_EQ(plain_translation.initial_prompt, "Translate this to English.");
    EXPECT_FALSE(plain_translation.language) << "auto passes no language";

    EXPECT_FALSE(recorder.calls[3].initial_prompt) << "an empty prompt is not passed";
    EXPECT_TRUE(recorder.calls[3].condition_on_previous_text);
}

TEST_F(RecordedDecodeTest, TheCancelFlagIsHandedOverAndACancelIsItsOwnResult) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    transcriber->transcribe(tone(0.1), false, std::nullopt, cancel);
    transcriber->transcribe(tone(0.1));
    ASSERT_EQ(recorder.calls.size(), 2u);
    // Compares the pointers, not the values: the model must get the caller's own flag, or raising
    // it later would not reach a running decode.
    EXPECT_EQ(recorder.calls[0].cancel, cancel);
    EXPECT_EQ(recorder.calls[1].cancel, nullptr);

    // Raised while the model runs: the model stops with its cancellation.
    recorder.cancelled = true;
    // The flag is still false, so the cancelled result comes from the model's
    // TranscriptionCancelled alone.
    EXPECT_TRUE(transcriber->transcribe(tone(0.1), false, std::nullopt, cancel).was_cancelled());
    EXPECT_EQ(log.count("Transcription cancelled."), 1);
    // The cancellation must not also be reported as an ordinary failure with its exception text.
    EXPECT_EQ(log.count("Transcription failed: transcription cancelled"), 0);
    EXPECT_TRUE(transcriber->is_loaded());
}

TEST_F(RecordedDecodeTest, WarmUpUsesTheDecodingSettingsWithoutTheVoiceFilter) {
    EXPECT_FALSE(transcriber->warm_up());
    EXPECT_TRUE(recorder.loads.empty()) << "a warm-up loads nothing";
    // The voice filter is switched on here so that its absence from the recorded options means
    // something.
    config.set_bulk({{"beam_size", 3}, {"language", "de"}, {"vad_filter", true}});
    transcriber->load_model();
    EXPECT_TRUE(transcriber->warm_up());
    ASSERT_EQ(recorder.warm_ups.size(), 1u);
    EXPECT_EQ(recorder.warm_ups[0].beam_size, 3);
    EXPECT_EQ(recorder.warm_ups[0].language, "de");
    EXPECT_FALSE(recorder.warm_ups[0].vad_filter);
    // The warm-up goes through the model's own warm_up and leaves no entry among the
    // transcriptions.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(log.count("Model Dispatch: Task='transcribe', Language='de', ConditionPrev=True, "
                        "Beam=3"),
              0)
        << "a warm-up is no dispatch";
}

TEST_F(RecordedDecodeTest, TheRepeatBlockSizeIsPassedAndBadValuesTurnItOff) {
    // Pairs of stored value and value passed on: numeric text is read ("2" gives 2), while a
    // negative number, letters and null all give 0 instead of failing the transcription.
    const std::vector<std::pair<Json, int>> cases = {
        {0, 0}, {3, 3}, {"2", 2}, {-4, 0}, {"many", 0}, {nullptr, 0}};
    for (const auto& [stored, passed] : cases) {
        SCOPED_TRACE(stored.dump());
        config.set("no_repeat_ngram_size", stored);
        EXPECT_EQ(test::outcome_text(transcriber->transcribe(tone(0.1))).rfind("failed", 0), std::string::npos);
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.back().no_repeat_ngram_size, passed);
    }
}

TEST_F(RecordedDecodeTest, SegmentsAreJoinedAndTrimmed) {
    // The blank before "Hello" and the line break after "world." go, one blank stands between the
    // two, and the empty segment adds nothing, not even a trailing blank.
    recorder.segments = {{" Hello", 0, 1}, {"world.\n", 1, 2}, {"", 2, 3}};
    EXPECT_EQ(test::outcome_text(transcriber->transcribe(tone(0.1))), "Hello world.");
    EXPECT_EQ(log.count("Final Transcription Output: 'Hello world.'"), 1);
}

TEST_F(RecordedDecodeTest, ADecodingFailureIsAnErrorTextAndTheModelStays) {
    recorder.decode_error = "decoding failed (engine code -6)";
    // The exception's text becomes the reason unchanged, and the log line carries the same text.
    EXPECT_EQ(test::outcome_text(transcriber->transcribe(tone(0.1))), "failed: decoding failed (engine code -6)");
    EXPECT_EQ(log.count("Transcription failed: decoding failed (engine code -6)"), 1);
    EXPECT_TRUE(transcriber->is_loaded());
}

TEST_F(RecordedDecodeTest, TheFallbackLooksOnlyAtTheErrorText) {
    // The device is already the CPU, yet the retry and its CUDA message still come: the wording of
    // the error decides, not the configured device.
    config.set_bulk({{"compute_device", "cpu"}, {"compute_type", "float16"}});
    recorder.load_error = "float16 needs a device that supports it";
    transcriber->load_model();
    // Both attempts fail with the same text: the second one was the CPU/int8 retry.
    ASSERT_EQ(recorder.loads.size(), 2u);
    EXPECT_EQ(recorder.loads[1], std::make_pair(std::string("cpu"), std::string("int8")));
    EXPECT_EQ(log.count("CUDA Init Failed (float16 needs a device that supports it). Falling "
                        "back to CPU..."),
              1);
    EXPECT_EQ(log.count("Failed to load model: float16 needs a device that supports it"), 1);
}

TEST_F(RecordedDecodeTest, AFailedFetchIsNeitherAGpuFailureNorACorruptModel) {
    // A cached folder gives a clean-up of corrupt models something to delete; the last check shows
    // that it is left alone.
    fs::create_directories(models / "models--Systran--faster-whisper-tiny" / "snapshots" / "a");
    recorder.fetch_error = true;
    recorder.load_error = "Cannot write config.json: No space left on device";
    // With "auto" a retry on the CPU would be possible, so the single load and the unchanged saved
    // setting show that none was made.
    config.set("compute_device", "auto");

    transcriber->load_model();

    EXPECT_EQ(recorder.loads.size(), 1u) << "no CPU retry";
    EXPECT_EQ(saved_settings()["compute_device"], "auto");
    EXPECT_EQ(log.count("Failed to load model: Cannot write config.json: No space left on device"),
              1);
    EXPECT_TRUE(fs::exists(models / "models--Systran--faster-whisper-tiny"));
}

TEST_F(RecordedDecodeTest, TheOldModelStaysUntilTheNewOneIsReadyAndGoesOnFailure) {
    transcriber->load_model();
    // A different compute type makes the next load_model replace the model instead of keeping it.
    config.set("compute_type", "float32");
    transcriber->load_model();
    EXPECT_EQ(recorder.alive_at_last_load, 1) << "the old model lived while the new one loaded";
    EXPECT_EQ(recorder.alive, 1);

    config.set("compute_type", "float16");
    // The error stays set, so a load tried by the transcription below fails too and gives the
    // message for the user.
    recorder.load_error = "model.bin is unreadable";
    transcriber->load_model();
    EXPECT_EQ(recorder.alive, 0) << "a failed load drops the model loaded before";
    EXPECT_EQ(test::outcome_text(transcriber->transcribe(tone(0.1))),
              "failed: Model failed to load. Please check Settings -> Model Info.");
}

TEST_F(RecordedDecodeTest, OneTranscriptionAtATime) {
    std::vector<std::future<std::string>> runs;
    // No model is loaded beforehand, so the four threads compete for the first load as well as for
    // the decoding.
    for (int i = 0; i < 4; ++i) {
        runs.push_back(
            std::async(std::launch::async, [&] { return test::outcome_text(transcriber->transcribe(tone(0.1))); }));
    }
    for (auto& run : runs) {
        EXPECT_EQ(run.get(), "");
    }
    EXPECT_EQ(recorder.calls.size(), 4u);
    // Each call stays in the model for 20 ms, long enough for calls that were let in together to
    // show up as 2 or more.
    EXPECT_EQ(recorder.most_running, 1);
    EXPECT_EQ(recorder.loads.size(), 1u) << "the first call loads, the others wait and reuse";
}


TEST_F(RecordedDecodeTest, WarmUpGivesWayToADictation) {
    transcriber->load_model();
    recorder.warm_up_waits_for_stop = true;
    recorder.segments = {Segment{"dictated", 0.0, 1.0}};
    // The shell stops the pass when a recording starts; a transcription asked for stops it too.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"a recording starts", [this] { transcriber->yield_warm_up(); }},
        {"a transcription is asked for",
         [this] { EXPECT_EQ(transcriber->transcribe(tone(0.1)).text, "dictated"); }},
    };
    for (const auto& [way, give_way] : ways) {
        SCOPED_TRACE(way);
        log.clear();
        // Starts as true, so the false expected below has to come from warm_up itself.
        std::atomic<bool> warmed{true};
        const auto started = std::chrono::steady_clock::now();
        std::thread pass([&] { warmed = transcriber->warm_up(); });
        // Waits until the pass is really inside the model; giving way earlier could find no
        // warm-up to stop.
        while (!recorder.warm_up_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        give_way();
        // Joined before the checks, so that the result and the log line of the pass are complete.
        pass.join();
        EXPECT_FALSE(warmed);
        // Five seconds lies below the ten after which the model gives up by itself, so a pass that
        // ignored the request would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
            << "the pass stopped when asked, not at its own end";
        EXPECT_EQ(log.count("Model warm-up stopped: a dictation goes first."), 1);
        EXPECT_TRUE(transcriber->is_loaded());
    }
    // Without the wait the model returns at once, so a request left over from yield_warm_up would
    // be the only thing to make the next pass fail.
    recorder.warm_up_waits_for_stop = false;
    transcriber->yield_warm_up();  // none running: nothing happens, the next pass is whole
    EXPECT_TRUE(transcriber->warm_up());
}

}  // namespace
}  // namespace parlomi
