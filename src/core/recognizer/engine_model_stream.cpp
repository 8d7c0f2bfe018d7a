#include "engine_model_stream.h"

#include "mel_filters.h"

#include <ggml.h>
#include <whisper.h>

#include <cstring>

namespace parlomi {

namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

int32_t ftype_of(EngineWeightType type) {
    switch (type) {
        case EngineWeightType::F16:
            return 1;
        case EngineWeightType::Q8_0:
            return 7;
        case EngineWeightType::BF16:
            return 24;
    }
    return 1;
}

ggml_type ggml_type_of(EngineWeightType type) {
    switch (type) {
        case EngineWeightType::F16:
            return GGML_TYPE_F16;
        case EngineWeightType::Q8_0:
            return GGML_TYPE_Q8_0;
        case EngineWeightType::BF16:
            return GGML_TYPE_BF16;
    }
    return GGML_TYPE_F16;
}

size_t loader_read(void* ctx, void* dst, size_t n) {
    return static_cast<EngineModelStream*>(ctx)->read(dst, n);
}
bool loader_eof(void* ctx) {
    return static_cast<EngineModelStream*>(ctx)->eof();
}
void loader_close(void*) {}

}  // namespace

const char* engine_weight_type_name(EngineWeightType type) {
    switch (type) {
        case EngineWeightType::F16:
            return "f16";
        case EngineWeightType::Q8_0:
            return "q8_0";
        case EngineWeightType::BF16:
            return "bf16";
    }
    return "?";
}

EngineModelStream::EngineModelStream(const ct2::ByteSource& model_bin, const ct2::ModelFile& model,
                                     const ct2::WhisperDims& dims,
                                     std::vector<std::string> raw_tokens, EngineWeightType weights)
    : source_(model_bin),
      model_(model),
      dims_(dims),
      tokens_(std::move(raw_tokens)),
      weights_(weights),
      plan_(ct2::plan_engine_tensors(dims)) {}

whisper_model_loader EngineModelStream::loader() {
    whisper_model_loader l{};
    l.context = this;
    l.read = loader_read;
    l.eof = loader_eof;
    l.close = loader_close;
    return l;
}

bool EngineModelStream::refill() {
    if (position_ < buffer_.size()) {
        return true;
    }
    if (!error_.empty()) {
        return false;
    }
    buffer_.clear();
    position_ = 0;
    try {
        if (!header_done_) {
            produce_header();
            header_done_ = true;
        } else if (next_tensor_ < plan_.size()) {
            produce_tensor(plan_[next_tensor_++]);
        }
    } catch (const std::exception& e) {
        error_ = e.what();
        buffer_.clear();
    }
    return position_ < buffer_.size();
}

size_t EngineModelStream::read(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n && refill()) {
        const size_t take = std::min(n - done, buffer_.size() - position_);
        std::memcpy(out + done, buffer_.data() + position_, take);
        position_ += take;
        done += take;
    }
    if (done < n) {
        std::memset(out + done, 0, n - done);  // the engine does not check short reads
    }
    return done;
}

bool EngineModelStream::eof() {
    return !refill();
}

void EngineModelStream::write_all(std::ostream& out) {
    while (refill()) {
        out.write(reinterpret_cast<const char*>(buffer_.data() + position_),
                  static_cast<std::streamsize>(buffer_.size() - position_));
        position_ = buffer_.size();
    }
}

void EngineModelStream::produce_header() {
    put<uint32_t>(buffer_, kGgmlMagic);
    for (int32_t v : {dims_.n_vocab, dims_.n_audio_ctx, dims_.n_state, dims_.n_audio_head,
                      dims_.n_audio_layer, dims_.n_text_ctx, dims_.n_state, dims_.n_text_head,
                      dims_.n_text_layer, dims_.n_mels, ftype_of(weights_)}) {
        put<int32_t>(buffer_, v);
    }
    const std::vector<float> filters = slaney_mel_filters(dims_.n_mels);
    put<int32_t>(buffer_, dims_.n_mels);
    put<int32_t>(buffer_, 201);
    const auto* f = reinterpret_cast<const uint8_t*>(filters.data());
    buffer_.insert(buffer_.end(), f, f + filters.size() * sizeof(float));

    put<int32_t>(buffer_, static_cast<int32_t>(tokens_.size()));
    for (const std::string& token : tokens_) {
        put<uint32_t>(buffer_, static_cast<uint32_t>(token.size()));
        buffer_.insert(buffer_.end(), token.begin(), token.end());
    }
}

void EngineModelStream::produce_tensor(const ct2::TensorPlan& plan) {
    const ct2::Variable& var = model_.get(plan.source);
    const uint64_t rows = var.shape.empty() ? 1 : var.shape[0];
    const uint64_t row_elements = var.elements() / rows;
    const uint64_t first = plan.row_count ? plan.row_begin : 0;
    const uint64_t count = plan.row_count ? plan.row_count : rows;
    const size_t n = static_cast<size_t>(count * row_elements);

    ggml_type type = GGML_TYPE_F32;
    if (plan.kind == ct2::TensorKind::Matrix) {
        type = ggml_type_of(weights_);
    } else if (plan.kind == ct2::TensorKind::Conv) {
        type = GGML_TYPE_F16;
    }

    // Record header: n_dims, name length, type, dimensions, name.
    put<int32_t>(buffer_, static_cast<int32_t>(plan.ne.size()));
    put<int32_t>(buffer_, static_cast<int32_t>(plan.engine_name.size()));
    put<int32_t>(buffer_, static_cast<int32_t>(type));
    for (int64_t d : plan.ne) {
        put<int32_t>(buffer_, static_cast<int32_t>(d));
    }
    buffer_.insert(buffer_.end(), plan.engine_name.begin(), plan.engine_name.end());

    const size_t stored = ct2::dtype_size(var.dtype);
    std::vector<uint8_t> raw(n * stored);
    source_.read(var.offset + first * row_elements * stored, raw.data(), raw.size());

    const size_t header = buffer_.size();
    const bool same_float = (type == GGML_TYPE_F32 && var.dtype == ct2::DType::Float32) ||
                            (type == GGML_TYPE_F16 && var.dtype == ct2::DType::Float16) ||
                            (type == GGML_TYPE_BF16 && var.dtype == ct2::DType::BFloat16);
    if (same_float) {
        buffer_.insert(buffer_.end(), raw.begin(), raw.end());
        return;
    }

    std::vector<float> values(n);
    ct2::decode_to_float(var.dtype, raw.data(), n, values.data());
    raw = {};
    if (var.dtype == ct2::DType::Int8 || var.dtype == ct2::DType::Int16) {
        const std::vector<float> scales =
            ct2::read_as_float(source_, model_.get(plan.source + "_scale"));
        for (uint64_t r = 0; r < count; ++r) {
            const float scale = var.dtype == ct2::DType::Int8 ? scales[first + r] : scales[0];
            float* row = values.data() + r * row_elements;
            for (uint64_t k = 0; k < row_elements; ++k) {
                row[k] /= scale;
            }
        }
    }

    const int64_t n_per_row = plan.ne[0];
    const int64_t n_rows = static_cast<int64_t>(n) / n_per_row;
    const size_t bytes = ggml_row_size(type, n_per_row) * static_cast<size_t>(n_rows);
    buffer_.resize(header + bytes);
    uint8_t* dst = buffer_.data() + header;
    switch (type) {
        case GGML_TYPE_F32:
            std::memcpy(dst, values.data(), bytes);
            break;
        case GGML_TYPE_F16:
            ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(dst),
                                  static_cast<int64_t>(n));
            break;
        case GGML_TYPE_BF16:
            ggml_fp32_to_bf16_row(values.data(), reinterpret_cast<ggml_bf16_t*>(dst),
                                  static_cast<int64_t>(n));
            break;
        default:
            ggml_quantize_chunk(type, values.data(), dst, 0, n_rows, n_per_row, nullptr);
            break;
    }
}

}  // namespace parlomi
