#pragma once
// Writes CTranslate2 Whisper model folders (model.bin, config.json, vocabulary.json) of any
// shape with seeded random weights, laid out exactly as CTranslate2's converter writes them.
// Used by tests, benchmarks and tools; the weights are meaningless but well scaled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace parlomi::tools {

struct WhisperShape {
    int n_state = 384;
    int n_head = 6;
    int n_audio_layer = 4;
    int n_text_layer = 4;
    int n_mels = 80;
    int n_vocab = 51865;  // 51864 English-only, 51865 multilingual, 51866 large-v3
};

// "tiny", "base", "small", "medium", "large-v3" (and ".en" variants); empty when unknown.
std::optional<WhisperShape> named_shape(const std::string& name);

enum class StoredType { Float32, Float16, Int8, Int8Float16 };
std::optional<StoredType> parse_stored_type(const std::string& name);

struct WriterOptions {
    WhisperShape shape;
    StoredType type = StoredType::Float32;
    uint64_t seed = 1;
    bool vocabulary_txt = false;  // write vocabulary.txt instead of vocabulary.json
};

// Creates `folder` (and parents) and writes the model files. Throws std::runtime_error.
void write_ct2_whisper(const std::filesystem::path& folder, const WriterOptions& options);

// Special token ids of a vocabulary size (eot, sot, number of languages).
struct SpecialTokens {
    int eot, sot, n_languages, translate, transcribe, solm, prev, nospeech, notimestamps, beg;
};
SpecialTokens special_tokens(int n_vocab);

}  // namespace parlomi::tools
