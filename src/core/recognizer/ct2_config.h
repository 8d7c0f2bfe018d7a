#pragma once
// config.json of a CTranslate2 Whisper model folder.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace parlomi::ct2 {

struct WhisperConfig {
    std::vector<int> suppress_ids;                    // suppressed at every decoding step
    std::vector<int> suppress_ids_begin;              // suppressed at the first step
    std::vector<int> lang_ids;                        // language token ids
    std::vector<std::array<int, 2>> alignment_heads;  // [layer, head]
};

// Parses the text of config.json; errors name "config.json". Ids are checked against n_vocab.
WhisperConfig parse_whisper_config(const std::string& text, int n_vocab);
WhisperConfig read_whisper_config(const std::filesystem::path& file, int n_vocab);

}  // namespace parlomi::ct2
