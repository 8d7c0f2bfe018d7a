// A model written with a planted text, loaded and run by the real recognizer and transcriber:
// speech, silence and tones, greedy and beam search, with and without a language or an initial
// prompt, float16 and int8 weights all give the planted text, English as the detected language
// and a no-speech probability far below the threshold that would drop the segment.

#include "../recognizer/test_models.h"
#include "config_manager.h"
#include "ct2_whisper_writer.h"
#include "model_names.h"
#include "temp_folder.h"
#include "whisper_recognizer.h"
#include "whisper_transcriber.h"
#include "transcription_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <whisper.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlanted = "Hello world, the planted words.";

std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * 16000), 0.0f);
}

std::vector<float> tones(double seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double f = (i / 8000) % 2 == 0 ? 440.0 : 660.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * f * t));
    }
    return samples;
}

enum class Audio { Speech, PaddedSpeech, Silence, Tones };

const std::vector<float>& audio(Audio kind) {
    static std::map<Audio, std::vector<float>> cache;
    auto it = cache.find(kind);
    if (it == cache.end()) {
        std::vector<float> samples;
        if (kind == Audio::Speech || kind == Audio::PaddedSpeech) {
            samples = test::speak("please write this down for me");
            if (samples.empty()) {
                ADD_FAILURE() << "espeak-ng and sox produced no speech";
            }
            if (kind == Audio::PaddedSpeech) {
                std::vector<float> padded = silence(3.0);
                padded.insert(padded.end(), samples.begin(), samples.end());
                const std::vector<float> tail = silence(4.0);
                padded.insert(padded.end(), tail.begin(), tail.end());
                samples = std::move(padded);
            }
        } else if (kind == Audio::Silence) {
            samples = silence(2.0);
        } else {
            samples = tones(3.0);
        }
        it = cache.emplace(kind, std::move(samples)).first;
    }
    return it->second;
}

// A compact shape keeps the encoder quick; the tiny shape is the smallest real one.
enum class Shape { Compact, Tiny };

tools::WhisperShape shape_of(Shape shape) {
    if (shape == Shape::Tiny) {
        return *tools::named_shape("tiny");
    }
    return {/*n_state=*/256, /*n_head=*/4, /*n_audio_layer=*/2, /*n_text_layer=*/2,
            /*n_mels=*/80, /*n_vocab=*/51865};
}

// One planted model per shape and stored type, written once per test program.
const fs::path& planted_model(tools::StoredType type, Shape shape = Shape::Compact) {
    static test::TempFolder folder;
    static std::map<std::pair<tools::StoredType, Shape>, fs::path> written;
    auto it = written.find({type, shape});
    if (it == written.end()) {
        tools::WriterOptions options;
        options.shape = shape_of(shape);
        options.type = type;
        options.seed = 5;
        options.planted_text = kPlanted;
        const fs::path path = folder.path() / (std::to_string(static_cast<int>(type)) + "-" +
                                               std::to_string(static_cast<int>(shape)));
        tools::write_ct2_whisper(path, options);
        it = written.emplace(std::make_pair(type, shape), path).first;
    }
    return it->second;
}

WhisperRecognizer& recognizer(tools::StoredType stored, const std::string& compute_type,
                              Shape shape = Shape::Compact) {
    static std::map<std::tuple<tools::StoredType, std::string, Shape>,
                    std::unique_ptr<WhisperRecognizer>>
        loaded;
    auto& slot = loaded[{stored, compute_type, shape}];
    if (!slot) {
        slot = WhisperRecognizer::load_folder(planted_model(stored, shape), "cpu", compute_type);
    }
    return *slot;
}

TEST(PlantedText, IsCutAtEveryWordWithItsLeadingSpace) {
    EXPECT_EQ(tools::planted_pieces("Hello world."),
              (std::vector<std::string>{" Hello", " world."}));
    EXPECT_EQ(tools::planted_pieces("one  two"), (std::vector<std::string>{" one", "  two"}));
    EXPECT_EQ(tools::planted_pieces(" já"), (std::vector<std::string>{" já"}));
    EXPECT_THROW(tools::planted_pieces(" \t"), std::runtime_error);
}

TEST(PlantedText, PiecesAreInTheVocabularyInByteLevelSpelling) {
    test::TempFolder folder;
    tools::WriterOptions options;
    options.shape = shape_of(Shape::Compact);
    options.planted_text = "Grüße an alle";
    tools::write_ct2_whisper(folder.path(), options);
    std::ifstream in(folder.path() / "vocabulary.json");
    const auto tokens = nlohmann::json::parse(in).get<std::vector<std::string>>();
    // "ü" is C3 BC, "ß" C3 9F: byte-level characters "Ã¼" and "ÃŁ"; a space is "Ġ".
    const std::string first = "\xC4\xA0Gr\xC3\x83\xC2\xBC\xC3\x83\xC5\x81" "e";
    const auto at = std::find(tokens.begin(), tokens.end(), first);
    ASSERT_NE(at, tokens.end());
    ASSERT_LT(at + 2, tokens.end());
    EXPECT_EQ(at[1], "\xC4\xA0" "an");
    EXPECT_EQ(at[2], "\xC4\xA0" "alle");
}

TEST(PlantedText, NeedsAWideEnoughModel) {
    test::TempFolder folder;
    tools::WriterOptions options;
    options.shape = {64, 2, 1, 1, 80, 51865};
    options.planted_text = "Hello";
    EXPECT_THROW(tools::write_ct2_whisper(folder.path(), options), std::runtime_error);
}

struct DecodeCase {
    const char* name;
    tools::StoredType stored;
    const char* compute_type;
    Audio audio;
    int beam;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::string task = "transcribe";
    Shape shape = Shape::Compact;
};

TEST(PlantedRecognizer, DecodesThePlantedTextWhateverTheAudioAndOptions) {
    using tools::StoredType;
    const std::vector<DecodeCase> cases = {
        {"speech, beam 5, detected language", StoredType::Float16, "float16", Audio::Speech, 5,
         std::nullopt, std::nullopt},
        {"speech, greedy, detected language", StoredType::Float16, "float16", Audio::Speech, 1,
         std::nullopt, std::nullopt},
        {"padded speech, beam 5, English", StoredType::Float16, "float16", Audio::PaddedSpeech, 5,
         "en", std::nullopt},
        {"padded speech, int8, beam 5, prompt", StoredType::Int8, "int8", Audio::PaddedSpeech,
         5, std::nullopt, "Notes from the meeting, part two."},
        {"speech, int8, greedy, prompt is the planted text", StoredType::Int8, "int8",
         Audio::Speech, 1, "en", std::string(kPlanted)},
        {"silence, int8 computed from float16, beam 5", StoredType::Float16, "int8",
         Audio::Silence, 5, std::nullopt, std::nullopt},
        {"tones, float16 computed from int8, greedy, German", StoredType::Int8, "float16",
         Audio::Tones, 1, "de", std::nullopt},
        {"speech, int8, beam 5, translate", StoredType::Int8, "int8", Audio::Speech, 5,
         std::nullopt, "Translate this to English.", "translate"},
        {"tiny shape, padded speech, int8, beam 5, detected language", StoredType::Int8, "int8",
         Audio::PaddedSpeech, 5, std::nullopt, std::nullopt, "transcribe", Shape::Tiny},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperRecognizer& model = recognizer(c.stored, c.compute_type, c.shape);
        TranscribeOptions options;
        options.beam_size = c.beam;
        options.best_of = 5;
        options.language = c.language;
        options.initial_prompt = c.prompt;
        options.task = c.task;
        const std::vector<Segment> segments = model.transcribe(audio(c.audio), options);
        ASSERT_EQ(segments.size(), 1u);
        // The engine's text keeps Whisper's space before the first word.
        EXPECT_EQ(segments[0].text, std::string(" ") + kPlanted);
        EXPECT_LT(whisper_full_get_segment_no_speech_prob(model.engine_context(), 0), 0.01f);
        // The pieces and the end of text, nothing else.
        EXPECT_EQ(whisper_full_n_tokens(model.engine_context(), 0),
                  static_cast<int>(tools::planted_pieces(kPlanted).size()) + 1);
    }
}

TEST(PlantedRecognizer, DetectsEnglish) {
    for (const auto& [stored, compute] :
         std::vector<std::pair<tools::StoredType, std::string>>{
             {tools::StoredType::Float16, "float16"}, {tools::StoredType::Int8, "int8"}}) {
        SCOPED_TRACE(compute);
        whisper_context* ctx = recognizer(stored, compute).engine_context();
        const std::vector<float>& samples = audio(Audio::Speech);
        ASSERT_EQ(whisper_pcm_to_mel(ctx, samples.data(), static_cast<int>(samples.size()), 2), 0);
        std::vector<float> probabilities(static_cast<size_t>(whisper_lang_max_id() + 1));
        const int id = whisper_lang_auto_detect(ctx, 0, 2, probabilities.data());
        EXPECT_EQ(id, whisper_lang_id("en"));
        EXPECT_GT(probabilities[static_cast<size_t>(whisper_lang_id("en"))], 0.99f);
    }
}

// Repeated words are pieces of their own, so the chain never loops; an English-only vocabulary
// has no language tokens and a shorter prompt.
TEST(PlantedRecognizer, RepeatedWordsOnAnEnglishOnlyModel) {
    const std::string text = "The cat and the dog and the cat, again and again.";
    test::TempFolder folder;
    tools::WriterOptions options;
    options.shape = shape_of(Shape::Compact);
    options.shape.n_vocab = 51864;
    options.type = tools::StoredType::Int8Float16;
    options.planted_text = text;
    tools::write_ct2_whisper(folder.path(), options);
    auto model = WhisperRecognizer::load_folder(folder.path(), "cpu", "int8");
    for (int beam : {1, 5}) {
        SCOPED_TRACE(beam);
        TranscribeOptions o;
        o.beam_size = beam;
        const std::vector<Segment> segments = model->transcribe(audio(Audio::Speech), o);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].text, " " + text);
    }
}

// Through the transcriber, as the programs use it: the segments joined and trimmed give the
// planted text exactly as it was given.
TEST(PlantedTranscriber, ReturnsThePlantedTextExactly) {
    test::TempFolder base;
    const fs::path models = base.path() / "models";
    fs::create_directories(models / local_model_folder_name("small"));
    fs::copy(planted_model(tools::StoredType::Int8), models / local_model_folder_name("small"),
             fs::copy_options::recursive);
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    ConfigManager config{base.path()};
    config.set_bulk({{"model_size", "small"}, {"compute_device", "cpu"}, {"compute_type", "int8"}});
    WhisperTranscriber transcriber(config, models);
    struct Case {
        const char* name;
        Json settings;
    };
    const std::vector<Case> cases = {
        {"defaults of a first run", {{"language", "auto"}, {"beam_size", 5}}},
        {"English, greedy, with a prompt",
         {{"language", "en"}, {"beam_size", 1}, {"initial_prompt", "Meeting notes."}}},
        {"voice activity filter, no conditioning",
         {{"vad_filter", true}, {"condition_on_previous_text", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.set_bulk(c.settings);
        EXPECT_EQ(test::outcome_text(transcriber.transcribe(audio(Audio::PaddedSpeech))), kPlanted);
    }
}

// The fast large sizes by name, as a user picks them: each is found under its own folder name
// and transcribes. The models have the structure of those sizes where it matters to the engine
// (a 4- or 2-layer decoder, large-v3's 128 mel bands and vocabulary, an English-only one) on
// a compact width, so that the test stays quick.
TEST(PlantedTranscriber, TurboAndDistilledSizesLoadAndTranscribe) {
    struct Case {
        const char* size;
        int text_layers;
        int mels;
        int vocab;
    };
    const Case cases[] = {
        {"large-v3-turbo", 4, 128, 51866},
        {"distil-large-v3", 2, 128, 51866},
        {"distil-small.en", 2, 80, 51864},
    };
    test::TempFolder base;
    const fs::path models = base.path() / "models";
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    ConfigManager config{base.path()};
    config.set_bulk({{"compute_device", "cpu"},
                     {"compute_type", "int8"},
                     {"language", "en"},
                     {"beam_size", 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(whisper_repo_id(c.size).has_value()) << "a size the model hub serves";
        tools::WriterOptions options;
        options.shape = {/*n_state=*/256, /*n_head=*/4, /*n_audio_layer=*/2, c.text_layers,
                         c.mels, c.vocab};
        options.type = tools::StoredType::Int8;
        options.seed = 5;
        options.planted_text = kPlanted;
        tools::write_ct2_whisper(models / local_model_folder_name(c.size), options);
        config.set("model_size", c.size);
        WhisperTranscriber transcriber(config, models);
        ASSERT_TRUE(transcriber.model_exists(c.size));
        EXPECT_EQ(test::outcome_text(transcriber.transcribe(audio(Audio::Speech))), kPlanted);
    }
}

// The engine takes a first-release distilled model (a 2-layer decoder, not large-v3's
// vocabulary) to need decoding without timestamps, and decodes it so even when timestamps are
// asked for.
TEST(PlantedRecognizer, ADistilledDecoderIsDecodedWithoutTimestampsAsTheEngineRequires) {
    WhisperRecognizer& model = recognizer(tools::StoredType::Float16, "float16");
    ASSERT_EQ(shape_of(Shape::Compact).n_text_layer, 2);
    TranscribeOptions options;
    options.language = "en";
    options.beam_size = 1;
    options.without_timestamps = false;
    const std::vector<Segment> segments = model.transcribe(audio(Audio::Speech), options);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, std::string(" ") + kPlanted);
    whisper_context* ctx = model.engine_context();
    const int tokens = whisper_full_n_tokens(ctx, 0);
    EXPECT_EQ(tokens, static_cast<int>(tools::planted_pieces(kPlanted).size()) + 1);
    for (int i = 0; i < tokens; ++i) {
        EXPECT_LT(whisper_full_get_token_id(ctx, 0, i), whisper_token_beg(ctx))
            << "token " << i << " is a timestamp";
    }
}

}  // namespace
}  // namespace parlomi
