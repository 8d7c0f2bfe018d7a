#pragma once
// Writes GGUF models of the llama architecture with random weights and a small byte-level BPE
// vocabulary that carries the Llama 3 chat markers as control tokens. Used by the corrector's
// tests (tiny models with a planted answer) and its benchmark (the Llama 3.2 1B shape).
//
// A planted answer turns the model into a deterministic chain: the token that ends the chat
// prompt ("\n\n") is followed by the answer's pieces one after the other, then by the
// end-of-turn token. Every other weight stays random but small, so the chain wins by a wide
// margin at any low sampling temperature.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlomi::tools {

enum class WeightFormat {
    F32,     // every tensor as 32-bit floats
    Q4_K_M,  // 2-D weights Q4_K, the sensitive ones (attn_v, ffn_down, embeddings) Q6_K
};

struct TinyLlamaOptions {
    // Shape.
    int n_embd = 64;
    int n_layer = 2;
    int n_head = 4;
    int n_head_kv = 2;
    int n_ff = 128;
    int n_ctx_train = 2048;
    // Total vocabulary size; the byte, word and control tokens come first, fillers pad up to
    // this size. 0 keeps the vocabulary as small as it can be.
    int n_vocab = 0;
    // Llama 3.2 ties the output projection to the token embeddings; tiny models with a planted
    // answer need a projection of their own.
    bool tied_output = false;
    WeightFormat format = WeightFormat::F32;
    std::uint32_t seed = 1;

    // The planted answer: plain-text pieces, one token each; absent: nothing planted, the model
    // says whatever its random weights make it say. Pieces must be distinct and differ from
    // "\n\n". An empty list plants an empty answer (the end-of-turn token at once).
    std::optional<std::vector<std::string>> answer;
    // After the answer comes the end-of-turn token; when false the answer repeats for ever.
    bool end_with_end_of_turn = true;
    // What the model would say right after the end-of-turn token if generation went on.
    std::string after_end_of_turn;
};

// The chat markers, in the order they follow the byte and word tokens.
inline constexpr const char* kBeginOfText = "<|begin_of_text|>";
inline constexpr const char* kEndOfText = "<|end_of_text|>";
inline constexpr const char* kStartHeader = "<|start_header_id|>";
inline constexpr const char* kEndHeader = "<|end_header_id|>";
inline constexpr const char* kEndOfTurn = "<|eot_id|>";

// The real Llama 3.2 1B Instruct shape (vocabulary 128256, 16 layers, 2048 wide), Q4_K_M.
TinyLlamaOptions llama_3_2_1b_shape();

// Writes the model file. Throws std::runtime_error (or std::invalid_argument for bad options).
void write_tiny_llama(const TinyLlamaOptions& options, const std::filesystem::path& file);

// A text piece in the byte-level form the vocabulary stores (" world" -> "Ġworld").
std::string to_byte_level(const std::string& text);

}  // namespace parlomi::tools
