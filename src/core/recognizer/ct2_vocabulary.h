#pragma once
// The token list of a CTranslate2 Whisper model folder: vocabulary.json, else vocabulary.txt,
// else the vocabulary of tokenizer.json (which also gives the BPE merges when present).
// Tokens are kept in GPT-2's byte-level form ("Ġthe"); byte_level_decode() gives the raw bytes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace parlomi::ct2 {

struct Vocabulary {
    std::vector<std::string> tokens;                          // by id, byte-level form
    std::vector<std::pair<std::string, std::string>> merges;  // by rank; empty if unknown
    std::string source_file;
};

// Parsers of the three file forms; errors name the vocabulary (or the tokenizer).
Vocabulary parse_vocabulary_json(const std::string& text);
Vocabulary parse_vocabulary_txt(const std::string& text);
Vocabulary parse_tokenizer_json(const std::string& text);

// Reads the folder's vocabulary; the merges of tokenizer.json are added when that file exists.
// Throws ModelFormatError whose text contains "vocabulary" when none can be read.
Vocabulary read_vocabulary(const std::filesystem::path& folder);

// GPT-2 byte-level string -> raw bytes (characters outside the byte alphabet are kept as UTF-8).
std::string byte_level_decode(const std::string& token);
// Raw bytes -> GPT-2 byte-level string (UTF-8).
std::string byte_level_encode(const std::string& bytes);

}  // namespace parlomi::ct2
