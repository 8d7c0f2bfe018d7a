#pragma once
// Writes CTranslate2 Whisper model folders (model.bin, config.json, vocabulary.json) of any
// shape with seeded random weights, laid out exactly as CTranslate2's converter writes them.
// Used by tests, benchmarks and tools; the weights are meaningless but well scaled.
//
// A planted text turns the decoder into a deterministic chain that ignores the audio: the token
// the decoder was just given decides the next one. <|startoftranscript|> is followed by <|en|>
// (so language detection picks English), <|notimestamps|> by the text's first piece, each piece
// by the next, the last one by <|endoftext|>, and any other token by <|endoftext|>. The text is
// cut into pieces at the start of every word, each piece a vocabulary entry of its own with its
// leading space ("Hello world." -> " Hello", " world."), as Whisper writes text; transcribers
// that trim the joined segments get the text back exactly. Every margin is dozens of logits
// wide, so greedy and beam search, float16 and int8 all decode the same text, with an average
// log-probability near zero and a negligible no-speech probability.
//
// A second planted text makes the choice between the two depend on the audio: on how long the
// recording holds sound. The encoder turns every frame into one reading, large where the
// frame's low mel bands are louder than its high ones (voiced sound) and zero where the
// spectrum is flat (digital silence, the padding of the 30-second window). The last decoder
// layer's cross-attention averages that reading over the window, which counts the frames of
// sound, and adds the count, less the threshold, along an axis of the decoder's width. The
// first pieces of the two texts lean on that axis with opposite signs, so <|notimestamps|> is
// followed by the first text's chain below the threshold and by the second's above it. Every
// other step is decided by the chain as before.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    // The text every transcription decodes to, whatever the audio; absent: random behaviour.
    // Not empty; at most n_state - 4 pieces.
    std::optional<std::string> planted_text;
    // With planted_text: the text of audio with more than `sound_threshold_seconds` of sound
    // (voiced speech); planted_text is then the text of quieter or shorter audio.
    std::optional<std::string> long_text;
    double sound_threshold_seconds = 1.0;
};

// Creates `folder` (and parents) and writes the model files. Throws std::runtime_error.
void write_ct2_whisper(const std::filesystem::path& folder, const WriterOptions& options);

// Special token ids of a vocabulary size (eot, sot, number of languages).
struct SpecialTokens {
    int eot, sot, n_languages, translate, transcribe, solm, prev, nospeech, notimestamps, beg;
};
SpecialTokens special_tokens(int n_vocab);

// The pieces a planted text is cut into, in order (see above).
std::vector<std::string> planted_pieces(const std::string& text);

}  // namespace parlomi::tools
