#pragma once
// How a CTranslate2 Whisper model maps onto the whisper engine's tensors: the model's
// dimensions, the checks that every variable has the shape and type those dimensions imply, and
// the list of engine tensors with the CTranslate2 variable (and row range) each comes from.

#include "ct2_model_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace parlomi::ct2 {

struct WhisperDims {
    int n_vocab = 0;
    int n_audio_ctx = 0;
    int n_state = 0;
    int n_audio_head = 0;
    int n_audio_layer = 0;
    int n_text_ctx = 0;
    int n_text_head = 0;
    int n_text_layer = 0;
    int n_mels = 0;

    bool multilingual() const { return n_vocab >= 51865; }
};

enum class TensorKind {
    Matrix,  // 2-D weights: the compute type's weight type
    Conv,    // convolution kernels: float16 (float32 for float32 models)
    Float,   // biases, norms, positions: float32
};

struct TensorPlan {
    std::string engine_name;
    std::vector<int64_t> ne;  // engine order: innermost dimension first
    TensorKind kind = TensorKind::Float;
    std::string source;      // CTranslate2 variable
    uint64_t row_begin = 0;  // first row of the source's first axis
    uint64_t row_count = 0;  // rows taken (all when the tensor is not split)
};

// Reads the dimensions and checks every variable the engine needs against them (shape, data
// type, quantization scales, tied output projection, zero key biases). Throws ModelFormatError.
WhisperDims validate_whisper_model(const ModelFile& model, const ByteSource& source);

// The engine tensors in stream order.
std::vector<TensorPlan> plan_engine_tensors(const WhisperDims& dims);

}  // namespace parlomi::ct2
