/*
 * Checks that a CTranslate2 Whisper model has a form the engine can run, and lists which variable,
 * or which rows of it, fills each engine tensor. Validation first derives the dimensions from a
 * few shapes and scalars, then checks the variables of every layer against them, and throws at the
 * first mismatch. The plan is built from the dimensions alone, without looking at the model, so it
 * relies on validation having succeeded. The variable names and row splits appear in both halves
 * and have to be changed together.
 */
#include "whisper_layout.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace parlomi::ct2 {

namespace {

// Upper bounds for numbers that come from the model file; anything larger is rejected before it is
// used in loops or size arithmetic.
constexpr int kMaxLayers = 64;
constexpr int kMaxState = 4096;
constexpr int kMaxHeads = 64;

std::string layer(const char* stack, int i) {
    return std::string(stack) + "/layer_" + std::to_string(i);
}

std::string shape_text(const std::vector<uint64_t>& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        s += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return s + "]";
}

bool is_float(DType t) {
    return t == DType::Float32 || t == DType::Float16 || t == DType::BFloat16;
}

// Holds references only, so the model and the source must outlive it.
class Checker {
  public:
    Checker(const ModelFile& model, const ByteSource& source) : model_(model), source_(source) {}

    // Floating-point variables pass once the shape matches. Integer ones pass only if quantizable,
    // and need a float32 companion named with "_scale": an int8 weight of shape {1536, 512} needs
    // one of shape {1536}, a scale per row, while an int16 weight needs a scalar with an empty
    // shape.
    const Variable& expect(const std::string& name, std::vector<uint64_t> shape, bool quantizable) {
        const Variable& var = model_.get(name);
        if (var.shape != shape) {
            throw ModelFormatError("model.bin: " + name + " has shape " + shape_text(var.shape) +
                                   ", the model's dimensions imply " + shape_text(shape));
        }
        if (is_float(var.dtype)) {
            return var;
        }
        if (!quantizable || (var.dtype != DType::Int8 && var.dtype != DType::Int16)) {
            throw ModelFormatError("model.bin: " + name + " has the unexpected data type " +
                                   dtype_name(var.dtype));
        }
        const Variable* scale = model_.find(name + "_scale");
        const std::vector<uint64_t> scale_shape =
            var.dtype == DType::Int8 ? std::vector<uint64_t>{shape[0]} : std::vector<uint64_t>{};
        if (scale == nullptr || scale->shape != scale_shape || scale->dtype != DType::Float32) {
            throw ModelFormatError("model.bin: " + name + " is quantized but its scale " + name +
                                   "_scale is missing or malformed");
        }
        // Conversion divides by these values, so a zero, infinite or NaN scale would spoil the
        // weights. The negated condition also catches NaN, for which every comparison is false.
        for (float s : read_as_float(source_, *scale)) {
            if (!(std::isfinite(s) && s > 0.0f)) {
                throw ModelFormatError("model.bin: " + name + "_scale holds an invalid scale");
            }
        }
        return var;
    }

    // Weights are stored with one row per output, which is what allows a fused projection to be
    // split by rows later.
    void linear(const std::string& scope, uint64_t out, uint64_t in) {
        expect(scope + "/weight", {out, in}, true);
        expect(scope + "/bias", {out}, false);
    }
    void norm(const std::string& scope, uint64_t d) {
        expect(scope + "/gamma", {d}, false);
        expect(scope + "/beta", {d}, false);
    }
    // The engine has no key bias: CTranslate2 stores zeros there, anything else cannot be run.
    void zero_rows(const std::string& bias, uint64_t begin, uint64_t count) {
        // The index is not checked against the length: callers run linear on the same scope first,
        // which fixes the bias length, and begin + count must stay within it.
        const std::vector<float> values = read_as_float(source_, model_.get(bias));
        for (uint64_t i = begin; i < begin + count; ++i) {
            if (values[i] != 0.0f) {
                throw ModelFormatError(
                    "model.bin: " + bias +
                    " has a non-zero key bias, which the engine cannot represent");
            }
        }
    }

  private:
    const ModelFile& model_;
    const ByteSource& source_;
};

// Collects the distinct layer numbers under a stack. Since they are not negative, n distinct
// numbers with n - 1 as the largest must be exactly 0 to n - 1. For example, {0, 1, 3} has three
// entries but ends in 3 instead of 2, so it is rejected.
int count_layers(const ModelFile& model, const char* stack) {
    std::set<int> seen;
    const std::string prefix = std::string(stack) + "/layer_";
    for (const auto& [name, var] : model.all()) {
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
            name[prefix.size()] < '0' || name[prefix.size()] > '9') {
            continue;  // not a layer scope (e.g. encoder/layer_norm)
        }
        const size_t start = prefix.size();
        const size_t end = name.find('/', start);
        // Without a further '/', end is npos and substr takes the rest of the name.
        const std::string digits = name.substr(start, end - start);
        // At most three digits are accepted, so std::stoi below can neither overflow nor meet a
        // non-digit.
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            throw ModelFormatError("model.bin: unexpected variable " + name);
        }
        seen.insert(std::stoi(digits));
    }
    const int n = static_cast<int>(seen.size());
    if (n == 0 || n > kMaxLayers || *seen.rbegin() != n - 1) {
        throw ModelFormatError(std::string("model.bin: the ") + stack +
                               " layers are missing or not numbered 0.." +
                               std::to_string(std::max(n - 1, 0)));
    }
    return n;
}

// Compares in 64 bits before narrowing; otherwise 2^32 + 512 would turn into a plausible 512. lo
// must not be negative, as it is cast to unsigned.
int checked_dim(uint64_t v, int lo, int hi, const char* what) {
    if (v < static_cast<uint64_t>(lo) || v > static_cast<uint64_t>(hi)) {
        throw ModelFormatError(std::string("model.bin: unsupported ") + what + " " +
                               std::to_string(v));
    }
    return static_cast<int>(v);
}

}  // namespace

WhisperDims validate_whisper_model(const ModelFile& model, const ByteSource& source) {
    WhisperDims d;
    // The width and the number of mel bands come from this shape, {width, mels, 3}. Only its rank
    // is checked here, so that the indexing is valid; the full shape, kernel size included, is
    // checked further down.
    const Variable& conv1 = model.get("encoder/conv1/weight");
    if (conv1.shape.size() != 3) {
        throw ModelFormatError("model.bin: encoder/conv1/weight is not 3-D");
    }
    d.n_state = checked_dim(conv1.shape[0], 32, kMaxState, "model width");
    // Q8_0 conversion packs 32 values per block, and the rows of planned Matrix tensors are n or 4
    // * n values long, so this makes every such row fill whole blocks.
    if (d.n_state % 32 != 0) {
        throw ModelFormatError("model.bin: model width " + std::to_string(d.n_state) +
                               " is not a multiple of 32");
    }
    d.n_mels = checked_dim(conv1.shape[1], 80, 128, "number of mel bands");
    if (d.n_mels != 80 && d.n_mels != 128) {
        throw ModelFormatError("model.bin: unsupported number of mel bands " +
                               std::to_string(d.n_mels) + " (80 or 128)");
    }
    const Variable& enc_pos = model.get("encoder/position_encodings/encodings");
    const Variable& dec_pos = model.get("decoder/position_encodings/encodings");
    const Variable& embed = model.get("decoder/embeddings/weight");
    if (enc_pos.shape.size() != 2 || dec_pos.shape.size() != 2 || embed.shape.size() != 2) {
        throw ModelFormatError("model.bin: position encodings or embeddings are not 2-D");
    }
    // The engine decodes 30-second windows: 1500 encoder positions and at most 448 tokens.
    d.n_audio_ctx = checked_dim(enc_pos.shape[0], 1500, 1500, "encoder length");
    d.n_text_ctx = checked_dim(dec_pos.shape[0], 448, 448, "decoder length");
    // Of the three sizes that pass, multilingual() is false for 51864 and true for 51865 and
    // 51866.
    d.n_vocab = checked_dim(embed.shape[0], 51864, 51866, "vocabulary size");
    d.n_audio_layer = count_layers(model, "encoder");
    d.n_text_layer = count_layers(model, "decoder");
    d.n_audio_head = static_cast<int>(model.read_int_scalar(source, "encoder/num_heads"));
    d.n_text_head = static_cast<int>(model.read_int_scalar(source, "decoder/num_heads"));
    // Attention splits the width evenly between the heads, for example 512 / 8 = 64 each. The test
    // for heads < 1 has to come first, since it keeps a zero out of the modulo.
    for (int heads : {d.n_audio_head, d.n_text_head}) {
        if (heads < 1 || heads > kMaxHeads || d.n_state % heads != 0) {
            throw ModelFormatError("model.bin: invalid number of attention heads " +
                                   std::to_string(heads));
        }
    }

    // Tied is decided by address: the projection may be absent or resolve to the very same
    // Variable as the embeddings. A separate variable is refused even if its contents are equal.
    if (const Variable* proj = model.find("decoder/projection/weight");
        proj != nullptr && proj != &embed) {
        throw ModelFormatError(
            "model.bin: the output projection is not tied to the embeddings (unsupported)");
    }
    if (model.find("decoder/projection/bias") != nullptr) {
        throw ModelFormatError("model.bin: an output projection bias is not supported");
    }

    const uint64_t n = static_cast<uint64_t>(d.n_state);
    Checker c(model, source);
    c.expect("encoder/conv1/weight", {n, static_cast<uint64_t>(d.n_mels), 3}, true);
    c.expect("encoder/conv1/bias", {n}, false);
    c.expect("encoder/conv2/weight", {n, n, 3}, true);
    c.expect("encoder/conv2/bias", {n}, false);
    c.expect("encoder/position_encodings/encodings", {1500, n}, false);
    c.norm("encoder/layer_norm", n);
    for (int i = 0; i < d.n_audio_layer; ++i) {
        const std::string l = layer("encoder", i);
        c.norm(l + "/self_attention/layer_norm", n);
        // One matrix holds query, key and value stacked by rows. With n = 512 it is {1536, 512},
        // and the key part is rows 512 to 1023, which is the range of the bias that must be zero.
        c.linear(l + "/self_attention/linear_0", 3 * n, n);
        c.zero_rows(l + "/self_attention/linear_0/bias", n, n);
        c.linear(l + "/self_attention/linear_1", n, n);
        c.norm(l + "/ffn/layer_norm", n);
        c.linear(l + "/ffn/linear_0", 4 * n, n);
        c.linear(l + "/ffn/linear_1", n, 4 * n);
    }
    c.expect("decoder/embeddings/weight", {static_cast<uint64_t>(d.n_vocab), n}, true);
    c.expect("decoder/position_encodings/encodings", {448, n}, false);
    c.norm("decoder/layer_norm", n);
    for (int i = 0; i < d.n_text_layer; ++i) {
        const std::string l = layer("decoder", i);
        c.norm(l + "/self_attention/layer_norm", n);
        c.linear(l + "/self_attention/linear_0", 3 * n, n);
        c.zero_rows(l + "/self_attention/linear_0/bias", n, n);
        c.linear(l + "/self_attention/linear_1", n, n);
        c.norm(l + "/attention/layer_norm", n);
        c.linear(l + "/attention/linear_0", n, n);
        // Cross-attention keeps the query in linear_0 and stacks only key and value here, so the
        // key bias starts at 0 instead of n.
        c.linear(l + "/attention/linear_1", 2 * n, n);
        c.zero_rows(l + "/attention/linear_1/bias", 0, n);
        c.linear(l + "/attention/linear_2", n, n);
        c.norm(l + "/ffn/layer_norm", n);
        c.linear(l + "/ffn/linear_0", 4 * n, n);
        c.linear(l + "/ffn/linear_1", n, 4 * n);
    }
    return d;
}

// Shapes are written innermost dimension first, the reverse of the source: a {out, in} weight
// becomes {in, out}. The order of the add calls is the order of the returned list, so moving a
// call moves its tensor in the stream.
std::vector<TensorPlan> plan_engine_tensors(const WhisperDims& d) {
    const int64_t n = d.n_state;
    const uint64_t un = static_cast<uint64_t>(n);
    std::vector<TensorPlan> plan;
    // A row_count of 0 stands for the whole variable; only split projections pass a range.
    auto add = [&](std::string name, std::vector<int64_t> ne, TensorKind kind, std::string source,
                   uint64_t row_begin = 0, uint64_t row_count = 0) {
        plan.push_back(
            {std::move(name), std::move(ne), kind, std::move(source), row_begin, row_count});
    };
    auto vec = [&](const std::string& name, const std::string& source) {
        add(name, {n}, TensorKind::Float, source);
    };
    auto norm = [&](const std::string& name, const std::string& scope) {
        vec(name + ".weight", scope + "/gamma");
        vec(name + ".bias", scope + "/beta");
    };
    auto dense = [&](const std::string& name, const std::string& scope, int64_t out, int64_t in) {
        add(name + ".weight", {in, out}, TensorKind::Matrix, scope + "/weight");
        add(name + ".bias", {out}, TensorKind::Float, scope + "/bias");
    };
    // Fused projections: q,k,v (self-attention) or k,v (cross-attention), split by rows.
    auto part = [&](const std::string& name, const std::string& scope, uint64_t index, bool bias) {
        // index selects the n-row slice: with n = 512, the value part of self-attention (index 2)
        // starts at row 1024. The bias uses the same range, as each of its rows is a single
        // number. Key parts pass bias = false, which loses nothing because validation requires
        // those numbers to be zero.
        add(name + ".weight", {n, n}, TensorKind::Matrix, scope + "/weight", index * un, un);
        if (bias) {
            add(name + ".bias", {n}, TensorKind::Float, scope + "/bias", index * un, un);
        }
    };
    // Encoder and decoder blocks share this recipe; cross adds the attention over the encoder's
    // output, which only decoder blocks have.
    auto block = [&](const std::string& prefix, const std::string& l, bool cross) {
        norm(prefix + ".attn_ln", l + "/self_attention/layer_norm");
        part(prefix + ".attn.query", l + "/self_attention/linear_0", 0, true);
        part(prefix + ".attn.key", l + "/self_attention/linear_0", 1, false);
        part(prefix + ".attn.value", l + "/self_attention/linear_0", 2, true);
        dense(prefix + ".attn.out", l + "/self_attention/linear_1", n, n);
        if (cross) {
            norm(prefix + ".cross_attn_ln", l + "/attention/layer_norm");
            dense(prefix + ".cross_attn.query", l + "/attention/linear_0", n, n);
            part(prefix + ".cross_attn.key", l + "/attention/linear_1", 0, false);
            part(prefix + ".cross_attn.value", l + "/attention/linear_1", 1, true);
            dense(prefix + ".cross_attn.out", l + "/attention/linear_2", n, n);
        }
        norm(prefix + ".mlp_ln", l + "/ffn/layer_norm");
        // The names go from 0 to 2 because the entry between them in the reference Whisper module
        // is the activation, which has no weights.
        dense(prefix + ".mlp.0", l + "/ffn/linear_0", 4 * n, n);
        dense(prefix + ".mlp.2", l + "/ffn/linear_1", n, 4 * n);
    };

    add("encoder.positional_embedding", {n, d.n_audio_ctx}, TensorKind::Float,
        "encoder/position_encodings/encodings");
    add("encoder.conv1.weight", {3, d.n_mels, n}, TensorKind::Conv, "encoder/conv1/weight");
    // The source is a flat {n}; the leading 1 changes only the engine's shape, not the number or
    // order of the values.
    add("encoder.conv1.bias", {1, n}, TensorKind::Float, "encoder/conv1/bias");
    add("encoder.conv2.weight", {3, n, n}, TensorKind::Conv, "encoder/conv2/weight");
    add("encoder.conv2.bias", {1, n}, TensorKind::Float, "encoder/conv2/bias");
    norm("encoder.ln_post", "encoder/layer_norm");
    for (int i = 0; i < d.n_audio_layer; ++i) {
        block("encoder.blocks." + std::to_string(i), layer("encoder", i), false);
    }
    add("decoder.positional_embedding", {n, d.n_text_ctx}, TensorKind::Float,
        "decoder/position_encodings/encodings");
    // No separate output projection is planned: this matrix serves for both, which is why
    // validation insists on the tie.
    add("decoder.token_embedding.weight", {n, d.n_vocab}, TensorKind::Matrix,
        "decoder/embeddings/weight");
    norm("decoder.ln", "decoder/layer_norm");
    for (int i = 0; i < d.n_text_layer; ++i) {
        block("decoder.blocks." + std::to_string(i), layer("decoder", i), true);
    }
    return plan;
}

}  // namespace parlomi::ct2
