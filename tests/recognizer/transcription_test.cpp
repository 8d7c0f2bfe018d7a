// Decoding through the recognizer and the voice-activity filter. Random weights say nothing
// useful, so these tests check structure: what is decoded, what is skipped, what fails.

#include "speech_detector.h"
#include "test_models.h"
#include "whisper_recognizer.h"

#include <whisper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>

namespace parlomi {
namespace {

// Feeds silence, seeded noise and synthesised speech to the speech detector and to recognizers
// loaded from two small random-weight models. concat and room_noise build the audio, and describe
// and joined turn results into strings for failure messages and comparisons. The fixture writes
// the model folders once for its suite, and each of its tests loads its own recognizers from them,
// since a recognizer keeps timings and engine state after a call. What is checked is counts,
// order, exceptions and equality between runs, not which words come out.
std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives each span as a half-open range of sample positions, such as [17600,52000), so that a wrong
// span count shows where the detector cut.
std::string describe(const std::vector<SpeechSpan>& spans) {
    std::string s;
    for (const auto& span : spans) {
        s += '[';
        s += std::to_string(span.begin);
        s += ',';
        s += std::to_string(span.end);
        s += ") ";
    }
    return s;
}

// The generator is seeded anew in each call, so equal arguments give equal samples within a build.
// level is the standard deviation, not a peak: at 0.01 about a third of the samples are larger
// than 0.01 in size.
std::vector<float> room_noise(double seconds, float level) {
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, level);
    std::vector<float> v(static_cast<size_t>(seconds * 16000));
    for (float& x : v)
        x = n(rng);
    return v;
}

TEST(SpeechDetectorTest, SpeechIsFoundAndShortPausesDoNotSplitIt) {
    SpeechDetector detector;
    const auto hello = test::speak("hello there how are you today");
    // speak() returns no samples when its pipeline yields none. The assertion ends the test there,
    // because the bounds below are computed from hello.size().
    ASSERT_GT(hello.size(), 16000u) << "espeak-ng and sox are needed";

    EXPECT_TRUE(detector.detect(test::silence(3), 500).empty());
    EXPECT_TRUE(detector.detect(room_noise(3, 0.01f), 500).empty());

    // One utterance inside silence: one span that covers it (padded), and not the silence.
    const auto one = concat({test::silence(2), hello, test::silence(2)});
    auto spans = detector.detect(one, 500);
    ASSERT_EQ(spans.size(), 1u) << describe(spans) << " of " << one.size();
    // Positions count samples at 16 kHz, and the speech starts at 32000. The span may begin less
    // than 1 s early, end up to 8000 samples (0.5 s) before the utterance does, or run less than 1
    // s into the closing silence.
    EXPECT_LE(spans[0].begin, 32000u);
    EXPECT_GE(spans[0].end, 32000u + hello.size() - 8000);
    EXPECT_GT(spans[0].begin, 16000u);
    EXPECT_LT(spans[0].end, one.size() - 16000);

    // A 300 ms pause stays inside one span; a 2 s pause splits the speech in two.
    const auto close =
        concat({test::silence(1), hello, test::silence(0.3), hello, test::silence(1)});
    // The second argument is 500 here as in the other calls, so the length of the pause is the
    // only thing that differs between close and apart.
    EXPECT_EQ(detector.detect(close, 500).size(), 1u);
    const auto apart = concat({test::silence(1), hello, test::silence(2), hello, test::silence(1)});
    spans = detector.detect(apart, 500);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_LT(spans[0].end, spans[1].begin);
}

// The suite shares one temporary folder with the models "multi" and "en". Tests only read it, so
// their order does not matter; it is deleted after the last one.
class TranscriptionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder();
        tools::write_ct2_whisper(folder_->path() / "multi", test::small_model());
        // One vocabulary entry fewer than the multilingual 51865 is what makes Whisper treat this
        // model as English-only.
        tools::write_ct2_whisper(folder_->path() / "en",
                                 test::small_model(tools::StoredType::Float16, 51864));
    }
    static void TearDownTestSuite() { delete folder_; }
    static std::filesystem::path model(const char* name) { return folder_->path() / name; }
    static test::TempFolder* folder_;
};

// Null until SetUpTestSuite runs, so model() may be called only from within the suite's tests.
test::TempFolder* TranscriptionTest::folder_ = nullptr;

TEST_F(TranscriptionTest, SilenceAndNoiseGiveNoSegmentsWithTheFilter) {
    auto r = WhisperRecognizer::load_folder(model("multi"), "cpu", "int8");
    TranscribeOptions o;
    o.vad_filter = true;
    EXPECT_TRUE(r->transcribe(test::silence(4), o).empty());
    EXPECT_TRUE(r->transcribe(room_noise(4, 0.01f), o).empty());
    // Empty audio is valid input: it gives an empty result and no exception.
    EXPECT_TRUE(r->transcribe({}, o).empty());
}

TEST_F(TranscriptionTest, OptionsAreCheckedAndEveryModeDecodes) {
    auto multi = WhisperRecognizer::load_folder(model("multi"), "cpu", "int8");
    auto en = WhisperRecognizer::load_folder(model("en"), "cpu", "float16");
    const auto audio =
        concat({test::silence(0.5), test::speak("one two three"), test::silence(0.5)});
    // r is borrowed from multi or en, which must outlive the table.
    struct Case {
        const char* label;
        WhisperRecognizer* r;
        TranscribeOptions o;
    };
    TranscribeOptions base;
    base.max_tokens_per_window = 8;  // random weights: keep decoding short
    // Each case starts from a fresh copy of base, so it keeps the limit of 8 tokens and no change
    // carries over into the next case.
    auto with = [&](auto change) {
        TranscribeOptions o = base;
        change(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"greedy", multi.get(), with([](auto& o) { o.beam_size = 1; })},
        {"beam 5 with prompt", multi.get(),
         with([](auto& o) { o.initial_prompt = "Okay, let's go."; })},
        {"translate, German", multi.get(), with([](auto& o) {
             o.task = "translate";
             o.language = "de";
         })},
        {"filter on", multi.get(), with([](auto& o) {
             o.vad_filter = true;
             o.beam_size = 2;
         })},
        {"English-only ignores language and task", en.get(), with([](auto& o) {
             o.task = "translate";
             o.language = "de";
             o.beam_size = 1;
         })},
        {"no conditioning, beam above the limit", multi.get(), with([](auto& o) {
             o.condition_on_previous_text = false;
             o.beam_size = 12;
             o.best_of = 12;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Segment> segments;
        // segments is declared outside the macro so that the order check can read it; after an
        // exception it is empty and the loop below does nothing.
        EXPECT_NO_THROW(segments = c.r->transcribe(audio, c.o));
        // Starts may be equal but must not go back. Results with no segment or just one pass
        // without a comparison.
        for (size_t i = 1; i < segments.size(); ++i) {
            EXPECT_LE(segments[i - 1].start, segments[i].start);
        }
    }
    // Bad values must raise an error instead of falling back to a default. The multilingual model
    // is used because the English-only one ignores both options.
    EXPECT_THROW(multi->transcribe(audio, with([](auto& o) { o.language = "xx"; })),
                 RecognizerError);
    EXPECT_THROW(multi->transcribe(audio, with([](auto& o) { o.task = "summarize"; })),
                 RecognizerError);
}

// The bar after each segment makes the division count as well as the text: "a" and "b" give
// "a|b|", while "ab" gives "ab|". No segments give an empty string. Times are not compared.
std::string joined(const std::vector<Segment>& segments) {
    std::string text;
    for (const Segment& s : segments) {
        text += s.text + "|";
    }
    return text;
}

TEST_F(TranscriptionTest, EachTranscriptionStandsAlone) {
    const auto first = concat({test::silence(0.3), test::speak("one two three four")});
    const auto second = concat({test::speak("seven eight nine"), test::silence(0.3)});
    TranscribeOptions o;
    o.beam_size = 2;  // random weights fail the beam's checks: the sampling fallback runs too
    o.language = "en";
    o.condition_on_previous_text = true;
    o.max_tokens_per_window = 8;  // random weights: keep decoding short

    // Loads a new recognizer for each call, giving the result that no earlier audio can have
    // influenced. The model and options must match those of the reused recognizer, or the
    // comparison would say nothing.
    auto fresh = [&](const std::vector<float>& audio) {
        return joined(
            WhisperRecognizer::load_folder(model("multi"), "cpu", "float16")->transcribe(audio, o));
    };
    auto one = WhisperRecognizer::load_folder(model("multi"), "cpu", "float16");
    const std::string first_text = joined(one->transcribe(first, o));
    ASSERT_NE(first_text, "") << "the first text must be there to leak into the second";
    // With conditioning on, text kept from the first call would act as a prompt here and could
    // change the result. Equality also needs the sampling fallback to start from the same random
    // state in each call.
    EXPECT_EQ(joined(one->transcribe(second, o)), fresh(second));
    // Repeating the first audio after the second checks the other direction: the third call must
    // match the first.
    EXPECT_EQ(joined(one->transcribe(first, o)), first_text);

    // The warm-up pass leaves nothing behind either.
    auto warmed = WhisperRecognizer::load_folder(model("multi"), "cpu", "float16");
    warmed->warm_up(o);
    EXPECT_EQ(joined(warmed->transcribe(second, o)), fresh(second));
}

TEST_F(TranscriptionTest, OneEncoderPassPerWindowWhetherTheLanguageIsDetectedOrGiven) {
    auto r = WhisperRecognizer::load_folder(model("multi"), "cpu", "int8");
    const auto speech = test::speak("one two three four five six");
    // An empty utterance would keep the filling loop below from ever ending, since the audio would
    // not grow.
    ASSERT_FALSE(speech.empty());
    struct Case {
        double seconds;
        int windows;
    };
    // A window is 30 s: 5 s fits in one, and 45 s needs a second for its last 15 s.
    for (const Case c : {Case{5, 1}, Case{45, 2}}) {
        std::vector<float> audio;
        while (audio.size() < static_cast<size_t>(c.seconds * 16000)) {
            audio.insert(audio.end(), speech.begin(), speech.end());
        }
        // Whole utterances overshoot the target, so the audio is cut to exact length; 45 s is
        // 720000 samples.
        audio.resize(static_cast<size_t>(c.seconds * 16000));
        for (const bool detect : {true, false}) {
            SCOPED_TRACE(std::to_string(c.seconds) + " s, language " +
                         (detect ? "detected" : "given"));
            TranscribeOptions o;
            o.beam_size = 2;
            o.max_tokens_per_window = 6;
            int announced = 0;
            o.on_encoder_pass = [&] { ++announced; };
            if (!detect) {
                o.language = "de";
            }
            const auto segments = r->transcribe(audio, o);
            // Both counts must be read before the second transcription below, which replaces the
            // timings and, through the copied callback, raises announced again.
            EXPECT_EQ(r->last_timings().encoder_passes, c.windows) << "the engine's own count";
            EXPECT_EQ(announced, c.windows);
            if (detect) {
                // Decoding with the detected language given gives the same text: the detection
                // shares the first window's encoder pass without changing what is decoded.
                const int lang = whisper_full_lang_id(r->engine_context());
                // A negative id has no language name, and whisper_lang_str would return null for
                // it.
                ASSERT_GE(lang, 0);
                TranscribeOptions given = o;
                given.language = whisper_lang_str(lang);
                EXPECT_EQ(joined(r->transcribe(audio, given)), joined(segments));
            }
        }
    }
}

TEST_F(TranscriptionTest, ACancelledTranscriptionStopsEarly) {
    auto r = WhisperRecognizer::load_folder(model("multi"), "cpu", "int8");
    // The test and the options share this flag, so the callback can raise it while transcribe is
    // still running.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    TranscribeOptions o;
    o.beam_size = 1;
    o.language = "en";
    o.max_tokens_per_window = 4;
    o.cancel = cancel;
    int passes = 0;
    // Raised from inside the second of ten windows: the engine stops within that pass.
    o.on_encoder_pass = [&] {
        if (++passes == 2) {
            cancel->store(true);
        }
    };
    EXPECT_THROW(r->transcribe(test::silence(300), o), TranscriptionCancelled);
    // A count of 2 shows that no third window was started after the flag went up.
    EXPECT_EQ(passes, 2);

    // Raised before the call: nothing runs. Lowered again: the recognizer works as before.
    passes = 0;
    // The flag is still raised from the first run: transcribe does not lower it, so a caller must
    // do so before using the same options again.
    EXPECT_THROW(r->transcribe(test::silence(5), o), TranscriptionCancelled);
    EXPECT_EQ(passes, 0);
    cancel->store(false);
    // Removing the callback keeps it from raising the flag again, and shows that a null one is
    // accepted.
    o.on_encoder_pass = nullptr;
    EXPECT_NO_THROW(r->transcribe(test::silence(5), o));
}

}  // namespace
}  // namespace parlomi
