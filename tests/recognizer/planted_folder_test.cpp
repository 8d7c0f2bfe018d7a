// A model with two planted texts, written into a folder whose name has characters outside
// ASCII and loaded by the real reader and engine: audio with more than a second of sound decodes
// to the second text, a short sound to the first, with greedy and beam search and float16 and
// int8 weights. The program is the same on Linux and, built for Windows, under Wine; both
// decode these texts exactly. (Tones instead of speech: they need no speech synthesiser.)

#include "ct2_whisper_writer.h"
#include "temp_folder.h"
#include "whisper_recognizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShort = "Only a short sound was heard.";
constexpr const char* kSound = "Zo\xC3\xAB heard a long sound.";

// A quiet noise, as a microphone delivers in a silent room (the same samples on every system).
std::vector<float> quiet(double seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.002f;
    }
    return samples;
}

// Alternating tones of 440 and 660 Hz for `seconds`, then `after` seconds of quiet noise.
std::vector<float> tones(double seconds, double after = 0) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double f = (i / 8000) % 2 == 0 ? 440.0 : 660.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * 3.141592653589793 * f * t));
    }
    const auto tail = quiet(after);
    samples.insert(samples.end(), tail.begin(), tail.end());
    return samples;
}

class PlantedFolderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder();
        for (auto type : {tools::StoredType::Float16, tools::StoredType::Int8}) {
            tools::WriterOptions options;
            options.shape = {256, 4, 2, 2, 80, 51865};
            options.type = type;
            options.seed = 7;
            options.planted_text = kShort;
            options.long_text = kSound;
            tools::write_ct2_whisper(model_folder(type), options);
        }
    }
    static void TearDownTestSuite() { delete folder_; }

    // "modèles Zoë/日本 float16" (or "int8").
    static fs::path model_folder(tools::StoredType type) {
        return folder_->path() / fs::path(u8"mod\u00E8les Zo\u00EB") /
               (fs::path(u8"\u65E5\u672C ") +=
                type == tools::StoredType::Int8 ? "int8" : "float16");
    }

    static test::TempFolder* folder_;
};

test::TempFolder* PlantedFolderTest::folder_ = nullptr;

TEST_F(PlantedFolderTest, TheTextFollowsTheAmountOfSound) {
    struct Case {
        const char* name;
        tools::StoredType stored;
        const char* compute_type;
        std::vector<float> audio;
        int beam;
        const char* text;
    };
    const Case cases[] = {
        {"3 s of tones, float16, beam 5", tools::StoredType::Float16, "float16", tones(3), 5,
         kSound},
        {"0.3 s of tones, float16, greedy", tools::StoredType::Float16, "float16",
         tones(0.3, 2), 1, kShort},
        {"3 s of tones, int8, greedy", tools::StoredType::Int8, "int8", tones(3, 1), 1, kSound},
        {"0.3 s of tones, int8, beam 5", tools::StoredType::Int8, "int8", tones(0.3, 3), 5,
         kShort},
    };
    std::map<std::string, std::unique_ptr<WhisperRecognizer>> loaded;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& model = loaded[c.compute_type];
        if (!model) {
            model = WhisperRecognizer::load_folder(model_folder(c.stored), "cpu", c.compute_type);
        }
        TranscribeOptions options;
        options.beam_size = c.beam;
        options.language = "en";
        const std::vector<Segment> segments = model->transcribe(c.audio, options);
        ASSERT_EQ(segments.size(), 1u);
        // The engine's text keeps Whisper's space before the first word.
        EXPECT_EQ(segments[0].text, std::string(" ") + c.text);
    }
}

TEST_F(PlantedFolderTest, AMissingModelFileNamesTheFolder) {
    const fs::path copy = folder_->path() / fs::path(u8"kopie \u00DC");
    fs::copy(model_folder(tools::StoredType::Int8), copy);
    fs::remove(copy / "model.bin");
    try {
        WhisperRecognizer::load_folder(copy, "cpu", "int8");
        ADD_FAILURE() << "loaded without model.bin";
    } catch (const std::exception& e) {
        const std::u8string name = copy.u8string();
        EXPECT_NE(std::string(e.what()).find(std::string(name.begin(), name.end())),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace parlomi
