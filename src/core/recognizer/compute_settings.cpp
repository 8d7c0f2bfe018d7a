/*
 * Maps a compute_type setting, ignoring case, to the weight type the engine loads, and consults
 * the model file's own data type for "default" and "auto".
 */
#include "compute_settings.h"

#include "text_utils.h"

#include <stdexcept>

namespace parlomi {

EngineWeightType weight_type_for(const std::string& compute_type, ct2::DType file_weights) {
    const std::string t = lower(compute_type);
    // An unknown variant such as "int8_foo" enters this branch, matches nothing inside it and
    // reaches the throw at the end, so it is not mistaken for plain int8.
    if (t == "int8" || t.rfind("int8_", 0) == 0) {
        if (t == "int8" || t == "int8_float16" || t == "int8_float32" || t == "int8_bfloat16") {
            return EngineWeightType::Q8_0;
        }
    } else if (t == "float16") {
        return EngineWeightType::F16;
    } else if (t == "float32") {
        return EngineWeightType::F16;  // see the note in compute_settings.h
    } else if (t == "bfloat16") {
        return EngineWeightType::BF16;
    } else if (t == "default" || t == "auto") {
        switch (file_weights) {
            case ct2::DType::Float16:
                return EngineWeightType::F16;
            case ct2::DType::BFloat16:
                return EngineWeightType::BF16;
            case ct2::DType::Int8:
                return EngineWeightType::Q8_0;
            default:
                return EngineWeightType::F16;
        }
    }
    throw std::invalid_argument("unsupported compute type '" + compute_type + "'");
}

}  // namespace parlomi
