#pragma once
// Produces the whisper engine's model stream from a CTranslate2 Whisper model, one tensor at a
// time, for the engine's callback loader (no converted copy is written to disk). The model must
// have been validated (validate_whisper_model) before; the stream itself only converts.

#include "ct2_model_file.h"
#include "whisper_layout.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct whisper_model_loader;

namespace parlomi {

// Weight type of the engine's 2-D weights.
// (No float32: the engine aborts on float32 convolution kernels.)
enum class EngineWeightType { F16, BF16, Q8_0 };

const char* engine_weight_type_name(EngineWeightType type);

class EngineModelStream {
  public:
    EngineModelStream(const ct2::ByteSource& model_bin, const ct2::ModelFile& model,
                      const ct2::WhisperDims& dims, std::vector<std::string> raw_tokens,
                      EngineWeightType weights);

    // Callbacks for whisper_init_with_params*; `this` must outlive the load.
    whisper_model_loader loader();

    size_t read(void* dst, size_t n);
    bool eof();

    // The whole stream, e.g. to write the engine's native model file.
    void write_all(std::ostream& out);

    // Set when producing the stream failed (a read error of model.bin); the stream then ends.
    const std::string& error() const { return error_; }

  private:
    bool refill();
    void produce_header();
    void produce_tensor(const ct2::TensorPlan& plan);

    const ct2::ByteSource& source_;
    const ct2::ModelFile& model_;
    ct2::WhisperDims dims_;
    std::vector<std::string> tokens_;
    EngineWeightType weights_;
    std::vector<ct2::TensorPlan> plan_;
    size_t next_tensor_ = 0;
    bool header_done_ = false;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    std::string error_;
};

}  // namespace parlomi
