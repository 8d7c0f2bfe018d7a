#pragma once
// Conversion of one engine tensor's data from a CTranslate2 variable (or a row range of it), done
// in independent row ranges so that several threads can share one tensor.

#include "ct2_model_file.h"

#include <ggml.h>

#include <cstdint>
#include <vector>

namespace parlomi {

struct TensorConversion {
    const ct2::Variable* source = nullptr;
    uint64_t first_row = 0;  // of the source's first axis
    uint64_t rows = 0;
    uint64_t row_elements = 0;
    ggml_type type = GGML_TYPE_F32;  // how the engine stores the tensor
    // Dequantization scales of an integer source: one per row of the range (int8) or a single
    // one (int16); empty for float sources.
    std::vector<float> scales;

    size_t row_bytes() const { return ggml_row_size(type, static_cast<int64_t>(row_elements)); }
    size_t bytes() const { return row_bytes() * static_cast<size_t>(rows); }
};

// Per-thread buffers of convert_rows, kept between calls.
struct ConversionScratch {
    std::vector<uint8_t> raw;
    std::vector<float> values;
};

// Writes rows [begin, begin + count) of the tensor (row numbers relative to the range) to `dst`,
// which points at that first row's place in the tensor's data. Throws ModelFormatError when the
// source cannot be read.
void convert_rows(const ct2::ByteSource& source, const TensorConversion& job, uint64_t begin,
                  uint64_t count, uint8_t* dst, ConversionScratch& scratch);

}  // namespace parlomi
