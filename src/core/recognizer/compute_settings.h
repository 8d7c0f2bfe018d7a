#pragma once
// The compute types that the settings hold, turned into the engine's weight types.

#include "ct2_model_file.h"
#include "engine_model_stream.h"

#include <string>

namespace parlomi {

// "int8", "int8_float16", "int8_float32", "int8_bfloat16" -> Q8_0; "float16" -> F16;
// "bfloat16" -> BF16; "default"/"auto" -> the precision of the file's own weights
// (`file_weights`, the data type of the embeddings). Any other value throws
// std::invalid_argument naming the value.
// "float32" (and "default" for float32 files) -> F16: the engine cannot run float32 models (its
// CPU convolution builds a float16 im2col and aborts the process on float32 kernels), so the
// closest type it runs is used; biases, norms and positions stay float32.
EngineWeightType weight_type_for(const std::string& compute_type, ct2::DType file_weights);

}  // namespace parlomi
