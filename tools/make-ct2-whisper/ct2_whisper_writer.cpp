#include "ct2_whisper_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace parlomi::tools {

namespace {

// Whisper's language codes in token order (the first 99; large-v3 adds "yue").
const char* const kLanguages[] = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

enum DTypeId : uint8_t { F32 = 0, I8 = 1, I16 = 2, F16 = 4 };

struct Var {
    std::vector<uint32_t> shape;
    uint8_t dtype;
    std::vector<uint8_t> bytes;
};

uint16_t to_half(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000u;
    int32_t exponent = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = x & 0x7fffffu;
    if (exponent <= 0) {
        if (exponent < -10) {
            return static_cast<uint16_t>(sign);
        }
        mantissa |= 0x800000u;
        const uint32_t shift = static_cast<uint32_t>(14 - exponent);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) {
            ++half;
        }
        return static_cast<uint16_t>(sign | half);
    }
    if (exponent >= 31) {
        return static_cast<uint16_t>(sign | 0x7c00u);
    }
    uint32_t half = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
        ++half;  // may carry into the exponent, which is the right rounding
    }
    return static_cast<uint16_t>(sign | half);
}

class Builder {
  public:
    Builder(const WriterOptions& o) : options_(o), rng_(o.seed) {}

    std::vector<float> uniform(size_t n, float limit) {
        std::uniform_real_distribution<float> dist(-limit, limit);
        std::vector<float> v(n);
        for (float& x : v) {
            x = dist(rng_);
        }
        return v;
    }

    bool half_floats() const {
        return options_.type == StoredType::Float16 || options_.type == StoredType::Int8Float16;
    }
    bool int8() const {
        return options_.type == StoredType::Int8 || options_.type == StoredType::Int8Float16;
    }

    void floats(const std::string& name, std::vector<uint32_t> shape, const std::vector<float>& v) {
        Var var{std::move(shape), half_floats() ? F16 : F32, {}};
        if (var.dtype == F16) {
            var.bytes.resize(v.size() * 2);
            for (size_t i = 0; i < v.size(); ++i) {
                const uint16_t h = to_half(v[i]);
                std::memcpy(&var.bytes[2 * i], &h, 2);
            }
        } else {
            var.bytes.resize(v.size() * 4);
            std::memcpy(var.bytes.data(), v.data(), var.bytes.size());
        }
        vars_[name] = std::move(var);
    }

    // A weight that CTranslate2 quantizes (per output row when int8).
    void weight(const std::string& name, std::vector<uint32_t> shape, const std::vector<float>& v) {
        if (!int8()) {
            floats(name, std::move(shape), v);
            return;
        }
        const size_t rows = shape[0];
        const size_t cols = v.size() / rows;
        Var q{shape, I8, std::vector<uint8_t>(v.size())};
        std::vector<float> scales(rows);
        for (size_t r = 0; r < rows; ++r) {
            float amax = 0.0f;
            for (size_t c = 0; c < cols; ++c) {
                amax = std::max(amax, std::fabs(v[r * cols + c]));
            }
            const float scale = amax > 0.0f ? 127.0f / amax : 1.0f;
            scales[r] = scale;
            for (size_t c = 0; c < cols; ++c) {
                const float x = std::nearbyint(v[r * cols + c] * scale);
                q.bytes[r * cols + c] = static_cast<uint8_t>(static_cast<int8_t>(x));
            }
        }
        vars_[name] = std::move(q);
        Var s{{static_cast<uint32_t>(rows)}, F32, std::vector<uint8_t>(rows * 4)};
        std::memcpy(s.bytes.data(), scales.data(), rows * 4);
        vars_[name + "_scale"] = std::move(s);
    }

    void scalar_i16(const std::string& name, int16_t v) {
        Var var{{}, I16, std::vector<uint8_t>(2)};
        std::memcpy(var.bytes.data(), &v, 2);
        vars_[name] = std::move(var);
    }
    void scalar_i8(const std::string& name, int8_t v) {
        vars_[name] = Var{{}, I8, {static_cast<uint8_t>(v)}};
    }

    struct Linear {
        std::vector<float> weight, bias;
    };
    // Random weights and biases of a linear layer, all multiplied by `scale`.
    Linear random_linear(uint32_t out, uint32_t in, size_t zero_bias_begin = 0,
                         size_t zero_bias_count = 0, float scale = 1.0f) {
        Linear l{uniform(size_t{out} * in, std::sqrt(3.0f / in)), uniform(out, 0.05f)};
        for (size_t i = zero_bias_begin; i < zero_bias_begin + zero_bias_count; ++i) {
            l.bias[i] = 0.0f;
        }
        if (scale != 1.0f) {
            for (float& x : l.weight) {
                x *= scale;
            }
            for (float& x : l.bias) {
                x *= scale;
            }
        }
        return l;
    }
    void put_linear(const std::string& scope, uint32_t out, uint32_t in, const Linear& l) {
        weight(scope + "/weight", {out, in}, l.weight);
        floats(scope + "/bias", {out}, l.bias);
    }
    void linear(const std::string& scope, uint32_t out, uint32_t in, size_t zero_bias_begin = 0,
                size_t zero_bias_count = 0, float scale = 1.0f) {
        put_linear(scope, out, in, random_linear(out, in, zero_bias_begin, zero_bias_count, scale));
    }
    void norm(const std::string& scope, uint32_t d) {
        std::vector<float> gamma = uniform(d, 0.1f);
        for (float& g : gamma) {
            g += 1.0f;
        }
        floats(scope + "/gamma", {d}, gamma);
        floats(scope + "/beta", {d}, uniform(d, 0.05f));
    }
    // gamma 1, beta as given.
    void plain_norm(const std::string& scope, uint32_t d, std::vector<float> beta) {
        floats(scope + "/gamma", {d}, std::vector<float>(d, 1.0f));
        floats(scope + "/beta", {d}, beta);
    }

    void write(const std::filesystem::path& file) const {
        std::ofstream out(file, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto str = [&](const std::string& s) {
            const auto n = static_cast<uint16_t>(s.size() + 1);
            out.write(reinterpret_cast<const char*>(&n), 2);
            out.write(s.c_str(), n);
        };
        u32(6);
        str("WhisperSpec");
        u32(3);
        u32(static_cast<uint32_t>(vars_.size()));
        for (const auto& [name, var] : vars_) {
            str(name);
            const auto rank = static_cast<uint8_t>(var.shape.size());
            out.put(static_cast<char>(rank));
            for (uint32_t d : var.shape) {
                u32(d);
            }
            out.put(static_cast<char>(var.dtype));
            u32(static_cast<uint32_t>(var.bytes.size()));
            out.write(reinterpret_cast<const char*>(var.bytes.data()),
                      static_cast<std::streamsize>(var.bytes.size()));
        }
        u32(1);
        str("decoder/projection/weight");
        str("decoder/embeddings/weight");
        if (!out) {
            throw std::runtime_error("cannot write " + file.string());
        }
    }

  private:
    const WriterOptions& options_;
    std::mt19937_64 rng_;
    std::map<std::string, Var> vars_;
};

std::string byte_level(unsigned char b) {
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
    uint32_t cp = b;
    if (!printable) {
        uint32_t n = 0;
        for (uint32_t c = 0; c < b; ++c) {
            const bool p = (c >= '!' && c <= '~') || (c >= 0xA1 && c <= 0xAC) || c >= 0xAE;
            n += p ? 0 : 1;
        }
        cp = 256 + n;
    }
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::vector<std::string> vocabulary(int n_vocab) {
    const SpecialTokens sp = special_tokens(n_vocab);
    std::vector<std::string> tokens;
    for (int b = 0; b < 256; ++b) {
        tokens.push_back(byte_level(static_cast<unsigned char>(b)));
    }
    // Word-like tokens: "Ġ" (a space) followed by letters, all distinct.
    for (int i = 256; i < sp.eot; ++i) {
        std::string word;
        for (int v = i; v > 0; v /= 26) {
            word += static_cast<char>('a' + v % 26);
        }
        tokens.push_back("\xC4\xA0" + word);
    }
    if (n_vocab >= 51865) {
        tokens.back() = "";  // the multilingual vocabulary has an empty token before <|endoftext|>
    }
    tokens.push_back("<|endoftext|>");
    tokens.push_back("<|startoftranscript|>");
    for (int l = 0; l < sp.n_languages; ++l) {
        tokens.push_back(std::string("<|") + kLanguages[l] + "|>");
    }
    for (const char* s :
         {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
          n_vocab >= 51865 ? "<|nospeech|>" : "<|nocaptions|>", "<|notimestamps|>"}) {
        tokens.push_back(s);
    }
    for (int t = 0; static_cast<int>(tokens.size()) < n_vocab; ++t) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "<|%.2f|>", t * 0.02);
        tokens.push_back(buf);
    }
    return tokens;
}

// A planted text as a successor chain over the decoder's input tokens. Every token of the chain
// owns one dimension of the model's width, its axis: its embedding is a multiple of that axis.
// The last decoder layer's MLP maps the axis of each source to a large multiple of its
// successor's axis; the output projection (the embeddings themselves) then scores the successor
// far above everything else. The final layer norm's bias points at <|endoftext|>'s axis, the
// answer for every token outside the chain. All other blocks are scaled down until their outputs
// are noise next to these axes, so neither the audio nor the earlier tokens matter.
struct Chain {
    std::map<int, int> axis;                          // token -> its dimension
    std::vector<std::pair<int, int>> links;           // source -> successor
    std::vector<std::pair<int, std::string>> pieces;  // vocabulary id, byte-level spelling
    int end_of_text = 0;
    // With a second text: the first pieces of the two texts (below, above the threshold).
    int short_first = -1, long_first = -1;
};

constexpr int kFirstPlantedId = 40000;   // ordinary text tokens, none of them suppressed
constexpr float kAxisLength = 4.0f;      // planted embeddings: this much along their axis
constexpr float kLinkLength = 24.0f;     // MLP output along the successor's axis
constexpr float kEndBias = 8.0f;         // final norm bias along <|endoftext|>'s axis
constexpr float kQuietScale = 0.01f;     // other blocks' output projections
constexpr float kEmbeddingNoise = 0.2f;  // other embeddings, relative to the random model's
constexpr float kPositionNoise = 0.4f;   // positions, relative to the random model's
// The sound reading (a second planted text).
constexpr float kStillScale = 0.001f;       // the encoder's other channels and blocks
constexpr float kBandContrastGain = 20.0f;  // conv1: low bands minus high bands, this much
constexpr float kSoundLean = 2.0f;          // first pieces' embeddings along the sound axis
constexpr float kSoundGain = 6.0f;          // cross-attention output along the sound axis
constexpr int kFramesPerSecond = 50;        // encoder positions per second of audio
constexpr int kWindowFrames = 1500;         // encoder positions per window

Chain plan_chain(const std::string& text, const std::optional<std::string>& long_text,
                 const WhisperShape& shape) {
    std::vector<std::vector<std::string>> texts{planted_pieces(text)};
    if (long_text) {
        texts.push_back(planted_pieces(*long_text));
    }
    size_t total = 0;
    for (const auto& pieces : texts) {
        total += pieces.size();
    }
    const SpecialTokens sp = special_tokens(shape.n_vocab);
    if (shape.n_state < 128) {
        throw std::runtime_error("a planted text needs a width of at least 128");
    }
    // One axis per piece, <|startoftranscript|>, <|en|>, <|notimestamps|>, <|endoftext|>, and
    // the sound axis (the last one).
    if (static_cast<int>(total) + (long_text ? 5 : 4) > shape.n_state ||
        kFirstPlantedId + static_cast<int>(total) >= sp.eot - 1) {
        throw std::runtime_error("the planted text has too many words for this model");
    }
    Chain chain;
    chain.end_of_text = sp.eot;
    chain.links.emplace_back(sp.sot, sp.sot + 1);  // <|startoftranscript|> -> <|en|>
    int id = kFirstPlantedId;
    for (size_t t = 0; t < texts.size(); ++t) {
        std::vector<int> sequence{sp.notimestamps};
        for (const std::string& piece : texts[t]) {
            std::string spelled;
            for (unsigned char c : piece) {
                spelled += byte_level(c);
            }
            chain.pieces.emplace_back(id, spelled);
            sequence.push_back(id++);
        }
        sequence.push_back(sp.eot);
        for (size_t i = 0; i + 1 < sequence.size(); ++i) {
            chain.links.emplace_back(sequence[i], sequence[i + 1]);
        }
        if (texts.size() > 1) {
            (t == 0 ? chain.short_first : chain.long_first) = sequence[1];
        }
    }
    for (const auto& [source, successor] : chain.links) {
        for (int token : {source, successor}) {
            if (!chain.axis.count(token)) {
                const int next = static_cast<int>(chain.axis.size());
                chain.axis[token] = next;
            }
        }
    }
    return chain;
}

}  // namespace

std::vector<std::string> planted_pieces(const std::string& text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (text.empty() || std::all_of(text.begin(), text.end(), space)) {
        throw std::runtime_error("the planted text is empty");
    }
    const std::string spaced = space(text.front()) ? text : " " + text;
    std::vector<std::string> pieces;
    for (size_t i = 0; i < spaced.size(); ++i) {
        if (i == 0 || (space(spaced[i]) && !space(spaced[i - 1]))) {
            pieces.emplace_back();
        }
        pieces.back() += spaced[i];
    }
    return pieces;
}

SpecialTokens special_tokens(int n_vocab) {
    SpecialTokens s{};
    const bool multilingual = n_vocab >= 51865;
    s.eot = multilingual ? 50257 : 50256;
    s.sot = s.eot + 1;
    s.n_languages = n_vocab == 51866 ? 100 : 99;
    s.translate = s.sot + 1 + s.n_languages;
    s.transcribe = s.translate + 1;
    s.solm = s.translate + 2;
    s.prev = s.translate + 3;
    s.nospeech = s.translate + 4;
    s.notimestamps = s.translate + 5;
    s.beg = s.translate + 6;
    return s;
}

std::optional<WhisperShape> named_shape(const std::string& name_in) {
    // The fast large models: another shape's encoder with a shallow decoder.
    struct Derived {
        const char* name;
        const char* base;
        int text_layers;
    };
    static constexpr Derived derived[] = {
        {"large-v3-turbo", "large-v3", 4},   {"distil-large-v3", "large-v3", 2},
        {"distil-large-v2", "large-v2", 2},  {"distil-medium.en", "medium.en", 2},
        {"distil-small.en", "small.en", 2},
    };
    for (const Derived& d : derived) {
        if (name_in == d.name) {
            std::optional<WhisperShape> shape = named_shape(d.base);
            shape->n_text_layer = d.text_layers;
            return shape;
        }
    }
    std::string name = name_in;
    bool english = false;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".en") == 0) {
        english = true;
        name.resize(name.size() - 3);
    }
    WhisperShape s;
    if (name == "tiny") {
        s = {384, 6, 4, 4, 80, 51865};
    } else if (name == "base") {
        s = {512, 8, 6, 6, 80, 51865};
    } else if (name == "small") {
        s = {768, 12, 12, 12, 80, 51865};
    } else if (name == "medium") {
        s = {1024, 16, 24, 24, 80, 51865};
    } else if (name == "large-v3" && !english) {
        s = {1280, 20, 32, 32, 128, 51866};
    } else if (name == "large-v2" && !english) {
        s = {1280, 20, 32, 32, 80, 51865};
    } else {
        return std::nullopt;
    }
    if (english) {
        s.n_vocab = 51864;
    }
    return s;
}

std::optional<StoredType> parse_stored_type(const std::string& name) {
    if (name == "float32")
        return StoredType::Float32;
    if (name == "float16")
        return StoredType::Float16;
    if (name == "int8")
        return StoredType::Int8;
    if (name == "int8_float16")
        return StoredType::Int8Float16;
    return std::nullopt;
}

namespace {

// The MLP that carries the chain: hidden unit j fires only when its input (normalised, so the
// source's axis reads about sqrt(width)) points along the axis of link j's source, and then
// writes kLinkLength along the successor's axis. The other units keep random weights but read
// out almost nothing.
void plant_links(Builder& b, const std::string& scope, uint32_t d, const Chain& chain) {
    const uint32_t hidden = 4 * d;
    b.plain_norm(scope + "/layer_norm", d, std::vector<float>(d, 0.0f));
    Builder::Linear in = b.random_linear(hidden, d);
    Builder::Linear out = b.random_linear(d, hidden, 0, 0, kQuietScale);
    const float source_reading = std::sqrt(static_cast<float>(d));
    const float gate = source_reading / 2;  // random inputs read about 1 on any axis
    for (size_t j = 0; j < chain.links.size(); ++j) {
        const auto [source, successor] = chain.links[j];
        std::fill_n(in.weight.begin() + static_cast<std::ptrdiff_t>(j * d), d, 0.0f);
        in.weight[j * d + size_t(chain.axis.at(source))] = 1.0f;
        in.bias[j] = -gate;
        for (size_t o = 0; o < d; ++o) {
            out.weight[o * hidden + j] = 0.0f;
        }
        out.weight[size_t(chain.axis.at(successor)) * hidden + j] =
            kLinkLength / (source_reading - gate);
    }
    for (size_t o = 0; o < d; ++o) {
        out.bias[o] = 0.0f;
    }
    b.put_linear(scope + "/linear_0", hidden, d, in);
    b.put_linear(scope + "/linear_1", d, hidden, out);
}

// The cross-attention that reads the sound. One head looks at every position of the window
// with a score that rises by `contrast` on a frame of sound (channel 0 near sqrt(width)), and
// takes from each position 1/2 less its silence (channel 1 near sqrt(width) on a silent frame,
// small on a frame of sound). The silence it gets is about 1 / (1 + e^contrast * sound /
// silence): 1/2 at the threshold, towards 1 below it, towards 0 above it, never outside 0..1.
// The value, amplified, goes along the sound axis (negative below the threshold, positive
// above); the other heads read nothing.
void plant_sound_reading(Builder& b, const std::string& scope, uint32_t d, uint32_t heads,
                         size_t sound_axis, double threshold_seconds) {
    Builder::Linear query = b.random_linear(d, d, 0, 0, 0.0f);
    Builder::Linear key_value = b.random_linear(2 * d, d, 0, d, kStillScale);
    Builder::Linear out = b.random_linear(d, d, 0, 0, 0.0f);
    for (size_t o = d; o < 2 * size_t{d}; ++o) {
        std::fill_n(key_value.weight.begin() + std::ptrdiff_t(o * d), d, 0.0f);
        key_value.bias[o] = 0.0f;
    }
    const double sound = std::clamp(threshold_seconds * kFramesPerSecond, 1.0, kWindowFrames - 1.0);
    const double contrast = std::log((kWindowFrames - sound) / sound);
    const double head_width = double(d) / heads;
    // Scores are q.k / sqrt(head width); q is 1 on the sound axis.
    query.bias[sound_axis] = 1.0f;
    std::fill_n(key_value.weight.begin() + std::ptrdiff_t(sound_axis * d), d, 0.0f);
    key_value.weight[sound_axis * d + 0] =
        static_cast<float>(contrast * std::sqrt(head_width) / std::sqrt(double(d)));
    key_value.weight[(d + sound_axis) * d + 1] = static_cast<float>(-1.0 / std::sqrt(double(d)));
    key_value.bias[d + sound_axis] = 0.5f;
    out.weight[sound_axis * d + sound_axis] = kSoundGain;
    b.put_linear(scope + "/linear_0", d, d, query);
    b.put_linear(scope + "/linear_1", 2 * d, d, key_value);
    b.put_linear(scope + "/linear_2", d, d, out);
}

}  // namespace

void write_ct2_whisper(const std::filesystem::path& folder, const WriterOptions& options) {
    const WhisperShape& s = options.shape;
    if (s.n_state % s.n_head != 0 || s.n_state % 32 != 0) {
        throw std::runtime_error("the width must be a multiple of 32 and of the head count");
    }
    std::filesystem::create_directories(folder);
    const auto d = static_cast<uint32_t>(s.n_state);
    const auto mels = static_cast<uint32_t>(s.n_mels);
    if (options.long_text && !options.planted_text) {
        throw std::runtime_error("a second planted text needs a first one");
    }
    const bool hears = options.long_text.has_value();  // the sound reading is built
    const float still = hears ? kStillScale : 1.0f;
    auto scaled = [](std::vector<float> v, float by) {
        for (float& x : v) {
            x *= by;
        }
        return v;
    };
    Builder b(options);

    // The sound reading: conv1 channel 0 is the mean of the low mel bands less the mean of the
    // high ones (zero for a flat spectrum), conv2 channel 0 passes it on, conv2 channel 1 is a
    // constant 1 next to it. Per frame, the encoder's final norm turns the pair into a reading
    // near sqrt(width) on channel 0 for a frame of sound and near 0 for a silent one.
    std::vector<float> conv1 =
        scaled(b.uniform(size_t{d} * mels * 3, std::sqrt(3.0f / (mels * 3))), still);
    std::vector<float> conv1_bias = scaled(b.uniform(d, 0.05f), still);
    std::vector<float> conv2 =
        scaled(b.uniform(size_t{d} * d * 3, std::sqrt(3.0f / (d * 3))), still);
    std::vector<float> conv2_bias = scaled(b.uniform(d, 0.05f), still);
    if (hears) {
        const uint32_t low = mels / 2;
        for (uint32_t m = 0; m < mels; ++m) {
            for (uint32_t k = 0; k < 3; ++k) {
                conv1[size_t(m) * 3 + k] = 0.0f;
            }
            conv1[size_t(m) * 3 + 1] =
                (m < low ? 1.0f / float(low) : -1.0f / float(mels - low)) * kBandContrastGain;
        }
        conv1_bias[0] = 0.0f;
        for (uint32_t o : {0u, 1u}) {
            std::fill_n(conv2.begin() + std::ptrdiff_t(o) * d * 3, size_t{d} * 3, 0.0f);
        }
        conv2[1] = 1.0f;  // output 0, input 0, middle tap
        conv2_bias[0] = 0.0f;
        conv2_bias[1] = 1.0f;
    }
    b.weight("encoder/conv1/weight", {d, mels, 3}, conv1);
    b.floats("encoder/conv1/bias", {d}, conv1_bias);
    b.weight("encoder/conv2/weight", {d, d, 3}, conv2);
    b.floats("encoder/conv2/bias", {d}, conv2_bias);
    // Whisper's sinusoidal encoder positions.
    std::vector<float> positions(size_t{1500} * d);
    const int half = s.n_state / 2;
    const double increment = std::log(10000.0) / (half - 1);
    for (int t = 0; t < 1500; ++t) {
        for (int i = 0; i < half; ++i) {
            const double angle = t * std::exp(-increment * i);
            positions[size_t(t) * d + i] = static_cast<float>(std::sin(angle));
            positions[size_t(t) * d + half + i] = static_cast<float>(std::cos(angle));
        }
    }
    b.floats("encoder/position_encodings/encodings", {1500, d}, scaled(positions, still));
    if (hears) {
        b.plain_norm("encoder/layer_norm", d, std::vector<float>(d, 0.0f));
    } else {
        b.norm("encoder/layer_norm", d);
    }
    b.scalar_i16("encoder/num_heads", static_cast<int16_t>(s.n_head));
    for (int i = 0; i < s.n_audio_layer; ++i) {
        const std::string l = "encoder/layer_" + std::to_string(i);
        b.norm(l + "/self_attention/layer_norm", d);
        b.linear(l + "/self_attention/linear_0", 3 * d, d, d, d);
        b.linear(l + "/self_attention/linear_1", d, d, 0, 0, still);
        b.norm(l + "/ffn/layer_norm", d);
        b.linear(l + "/ffn/linear_0", 4 * d, d);
        b.linear(l + "/ffn/linear_1", d, 4 * d, 0, 0, still);
    }
    const auto v = static_cast<uint32_t>(s.n_vocab);
    const std::optional<Chain> chain =
        options.planted_text
            ? std::optional<Chain>(plan_chain(*options.planted_text, options.long_text, s))
            : std::nullopt;
    const size_t sound_axis = d - 1;
    const float quiet = chain ? kQuietScale : 1.0f;
    std::vector<float> embeddings = b.uniform(size_t{v} * d, 0.1f);
    std::vector<float> decoder_positions = b.uniform(size_t{448} * d, 0.05f);
    if (chain) {
        for (float& x : embeddings) {
            x *= kEmbeddingNoise;
        }
        for (float& x : decoder_positions) {
            x *= kPositionNoise;
        }
        for (const auto& [token, axis] : chain->axis) {
            embeddings[size_t(token) * d + size_t(axis)] = kAxisLength;
        }
        if (hears) {
            embeddings[size_t(chain->short_first) * d + sound_axis] = -kSoundLean;
            embeddings[size_t(chain->long_first) * d + sound_axis] = kSoundLean;
        }
    }
    b.weight("decoder/embeddings/weight", {v, d}, embeddings);
    b.floats("decoder/position_encodings/encodings", {448, d}, decoder_positions);
    if (chain) {
        std::vector<float> beta(d, 0.0f);
        beta[size_t(chain->axis.at(chain->end_of_text))] = kEndBias;
        b.plain_norm("decoder/layer_norm", d, beta);
    } else {
        b.norm("decoder/layer_norm", d);
    }
    b.scalar_i16("decoder/num_heads", static_cast<int16_t>(s.n_head));
    b.scalar_i8("decoder/activation", 3);
    b.scalar_i8("decoder/pre_norm", 1);
    b.scalar_i8("decoder/scale_embeddings", 0);
    b.scalar_i16("decoder/alignment_layer", -1);
    b.scalar_i16("decoder/alignment_heads", 1);
    for (const char* flag : {"decoder/alibi", "decoder/alibi_use_positive_positions",
                             "decoder/scale_alibi", "decoder/start_from_zero_embedding"}) {
        b.scalar_i8(flag, 0);
    }
    for (int i = 0; i < s.n_text_layer; ++i) {
        const std::string l = "decoder/layer_" + std::to_string(i);
        b.norm(l + "/self_attention/layer_norm", d);
        b.linear(l + "/self_attention/linear_0", 3 * d, d, d, d);
        b.linear(l + "/self_attention/linear_1", d, d, 0, 0, quiet);
        b.norm(l + "/attention/layer_norm", d);
        if (hears && i == s.n_text_layer - 1) {
            plant_sound_reading(b, l + "/attention", d, uint32_t(s.n_head), sound_axis,
                                options.sound_threshold_seconds);
        } else {
            b.linear(l + "/attention/linear_0", d, d);
            b.linear(l + "/attention/linear_1", 2 * d, d, 0, d);
            b.linear(l + "/attention/linear_2", d, d, 0, 0, quiet);
        }
        if (chain && i == s.n_text_layer - 1) {
            plant_links(b, l + "/ffn", d, *chain);
            continue;
        }
        b.norm(l + "/ffn/layer_norm", d);
        b.linear(l + "/ffn/linear_0", 4 * d, d);
        b.linear(l + "/ffn/linear_1", d, 4 * d, 0, 0, quiet);
    }
    b.write(folder / "model.bin");

    const SpecialTokens sp = special_tokens(s.n_vocab);
    nlohmann::json config;
    std::vector<int> lang_ids;
    if (s.n_vocab >= 51865) {
        for (int l = 0; l < sp.n_languages; ++l) {
            lang_ids.push_back(sp.sot + 1 + l);
        }
    }
    nlohmann::json heads = nlohmann::json::array();
    for (int layer = s.n_text_layer / 2; layer < s.n_text_layer; ++layer) {
        for (int h = 0; h < s.n_head; ++h) {
            heads.push_back({layer, h});
        }
    }
    config["alignment_heads"] = heads;
    config["lang_ids"] = lang_ids;
    config["suppress_ids"] = {
        1,       2,       7,          8,    9,    10,   14,   25,   26,           27,
        28,      29,      31,         58,   59,   60,   61,   62,   63,           90,
        91,      92,      93,         359,  503,  522,  542,  873,  893,          902,
        918,     922,     931,        1350, 1853, 1982, 2460, 2627, sp.translate, sp.transcribe,
        sp.solm, sp.prev, sp.nospeech};
    config["suppress_ids_begin"] = {220, sp.eot};
    std::ofstream(folder / "config.json") << config.dump(2) << "\n";

    std::vector<std::string> tokens = vocabulary(s.n_vocab);
    if (chain) {
        for (const auto& [id, spelled] : chain->pieces) {
            tokens[size_t(id)] = spelled;
        }
    }
    if (options.vocabulary_txt) {
        std::ofstream out(folder / "vocabulary.txt", std::ios::binary);
        for (const std::string& t : tokens) {
            out << t << "\n";
        }
    } else {
        std::ofstream(folder / "vocabulary.json", std::ios::binary)
            << nlohmann::json(tokens).dump();
    }
}

}  // namespace parlomi::tools
