/*
 * Turns a range of rows of a stored model variable into the bytes of an engine tensor. If the
 * stored and wanted float types agree, the bytes are read straight into the destination. Otherwise
 * they pass through the scratch buffers: raw bytes, float32 values, division by the quantization
 * scales, then encoding in the target type. The code keeps no state of its own between calls, so
 * each thread needs its own scratch and its own part of the destination.
 */
#include "tensor_conversion.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parlomi {

namespace {

constexpr int kQ8Block = 32;
constexpr size_t kQ8BlockBytes = 2 + kQ8Block;  // float16 scale, 32 int8 values

// The engine's reference Q8_0 quantizer, bit for bit: scale amax/127 stored as float16, values
// multiplied by its inverse and rounded half away from zero.
void quantize_q8_0(const float* x, uint8_t* dst, size_t n) {
    // A remainder of n / 32 would not be written, so n has to be a multiple of 32. Each block
    // turns 128 bytes of floats into 34 bytes.
    for (size_t block = 0; block < n / kQ8Block; ++block) {
        const float* v = x + block * kQ8Block;
        uint8_t* out = dst + block * kQ8BlockBytes;
#if defined(__SSE2__)
        // Only the sign bit is set in this mask; andnot clears it, which gives four absolute
        // values at a time.
        const __m128 sign = _mm_set1_ps(-0.0f);
        __m128 m = _mm_setzero_ps();
        for (int k = 0; k < kQ8Block; k += 4) {
            m = _mm_max_ps(m, _mm_andnot_ps(sign, _mm_loadu_ps(v + k)));
        }
        // Folds the four lane maxima into lane 0 by swapping halves, then neighbours: (1, 7, 3, 5)
        // becomes (3, 7, 3, 7), then 7 in every lane.
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        const float amax = _mm_cvtss_f32(m);
#else
        float amax = 0.0f;
        for (int j = 0; j < kQ8Block; ++j) {
            const float a = v[j] < 0.0f ? -v[j] : v[j];
            amax = amax > a ? amax : a;
        }
#endif
        const float d = amax / 127.0f;
        // A block of zeros has d == 0; an inverse of 0 then yields zeros instead of dividing by
        // zero. The inverse comes from the float32 scale, before its rounding to float16, and the
        // stored bytes depend on that.
        const float id = d != 0.0f ? 1.0f / d : 0.0f;
        const ggml_fp16_t d16 = ggml_fp32_to_fp16(d);
        std::memcpy(out, &d16, 2);
#if defined(__SSE2__)
        const __m128 scale = _mm_set1_ps(id);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 minus_half = _mm_set1_ps(-0.5f);
        __m128i q[8];
        for (int k = 0; k < 8; ++k) {
            const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(v + 4 * k), scale);  // |scaled| <= 127
            // Truncation goes toward zero and the rest keeps the sign, so the two comparisons
            // round halves outward: 2.5 gives 2 with rest 0.5 and ends as 3, -2.5 gives -2 with
            // rest -0.5 and ends as -3.
            __m128i whole = _mm_cvttps_epi32(scaled);
            const __m128 rest = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
            // A true comparison is -1: subtracting it rounds up, adding it rounds down.
            whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, half)));
            whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmple_ps(rest, minus_half)));
            q[k] = whole;
        }
        // Narrows 32 to 16 to 8 bits. The packs saturate, but values within 127 pass unchanged,
        // and the order of the inputs is kept, so the bytes come out in source order.
        const __m128i low = _mm_packs_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        const __m128i high = _mm_packs_epi16(_mm_packs_epi32(q[4], q[5]), _mm_packs_epi32(q[6], q[7]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 18), high);
#else
        int8_t q[kQ8Block];
        for (int j = 0; j < kQ8Block; ++j) {
            const float scaled = v[j] * id;  // |scaled| <= 127
            const int whole = static_cast<int>(scaled);
            const float rest = scaled - static_cast<float>(whole);
            // The comparisons count as 1 or 0 here, so the signs are the reverse of the SSE2
            // branch, where true is -1; both branches round alike.
            q[j] = static_cast<int8_t>(whole + (rest >= 0.5f) - (rest <= -0.5f));
        }
        std::memcpy(out + 2, q, kQ8Block);
#endif
    }
}

}  // namespace

void convert_rows(const ct2::ByteSource& source, const TensorConversion& job, uint64_t begin,
                  uint64_t count, uint8_t* dst, ConversionScratch& scratch) {
    const ct2::Variable& var = *job.source;
    const size_t stored = ct2::dtype_size(var.dtype);
    const size_t n = static_cast<size_t>(count * job.row_elements);
    // begin counts from the job's first row, not from the variable's. With first_row 512, begin 10
    // and 512 int8 elements per row, reading starts 522 * 512 = 267264 bytes into the variable.
    const uint64_t offset = var.offset + (job.first_row + begin) * job.row_elements * stored;

    const bool same_float = (job.type == GGML_TYPE_F32 && var.dtype == ct2::DType::Float32) ||
                            (job.type == GGML_TYPE_F16 && var.dtype == ct2::DType::Float16) ||
                            (job.type == GGML_TYPE_BF16 && var.dtype == ct2::DType::BFloat16);
    // Scales are not applied on this path, which relies on them being empty for float sources.
    if (same_float) {
        source.read(offset, dst, n * stored);
        return;
    }

    // Resizing a vector to a smaller size keeps its capacity, so a reused scratch stops allocating
    // once it has seen its largest range.
    scratch.raw.resize(n * stored);
    source.read(offset, scratch.raw.data(), scratch.raw.size());
    scratch.values.resize(n);
    float* values = scratch.values.data();
    ct2::decode_to_float(var.dtype, scratch.raw.data(), n, values);
    if (!job.scales.empty()) {
        // Per-row scales are indexed from the start of the job's range, hence begin + r. A single
        // scale serves every row, which also fits an int8 range of just one row.
        const bool per_row = job.scales.size() > 1;
        for (uint64_t r = 0; r < count; ++r) {
            const float scale = job.scales[per_row ? begin + r : 0];
            float* row = values + r * job.row_elements;
            for (uint64_t k = 0; k < job.row_elements; ++k) {
                // Stored integers are value times scale, so dividing restores the value: 64 with
                // scale 128 gives 0.5.
                row[k] /= scale;
            }
        }
    }

    switch (job.type) {
        case GGML_TYPE_F32:
            std::memcpy(dst, values, n * sizeof(float));
            break;
        case GGML_TYPE_F16:
            ggml_fp32_to_fp16_row(values, reinterpret_cast<ggml_fp16_t*>(dst),
                                  static_cast<int64_t>(n));
            break;
        case GGML_TYPE_BF16:
            ggml_fp32_to_bf16_row(values, reinterpret_cast<ggml_bf16_t*>(dst),
                                  static_cast<int64_t>(n));
            break;
        case GGML_TYPE_Q8_0:
            // All rows are quantized as one run, so row_elements must be a multiple of 32;
            // otherwise a block would straddle two rows and the rows would not start on block
            // boundaries.
            quantize_q8_0(values, dst, n);
            break;
        default:
            // The start index is 0 because values and dst already point at the first row of this
            // range; the null argument means no importance matrix.
            ggml_quantize_chunk(job.type, values, dst, 0, static_cast<int64_t>(count),
                                static_cast<int64_t>(job.row_elements), nullptr);
            break;
    }
}

}  // namespace parlomi
