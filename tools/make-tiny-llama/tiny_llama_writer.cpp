/*
 * Writes a llama-architecture GGUF file with seeded random weights, optionally rigged to say a
 * fixed answer. The options are checked first, then the vocabulary is built, the answer is turned
 * into a chain of token successors, and the chain becomes hand-made rows of the embedding and
 * output matrices. One list of tensor plans drives both the tensor descriptions in the header and
 * the data behind it, so the two agree in order and size. The data is generated and written tensor
 * by tensor, which keeps memory use far below the size of the file.
 */
#include "tiny_llama_writer.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlomi::tools {

namespace {

constexpr float kWeightScale = 0.02f;  // spread of the random weights
constexpr float kChainLogit = 10.0f;   // weight of a planted successor in the output projection
// Upper limit on the random rows generated for a quantized tensor; further rows repeat them.
constexpr int kQuantizedPoolRows = 256;
constexpr std::int32_t kTokenNormal = 1;
constexpr std::int32_t kTokenControl = 3;
constexpr std::uint32_t kFileTypeF32 = 0;
constexpr std::uint32_t kFileTypeQ4KM = 15;

// Covers one to three bytes, so code points must stay below 0x10000. The byte table needs no more
// than two: 0x120 becomes C4 A0.
std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The GPT-2 byte-to-character table: printable bytes stand for themselves, the others are
// moved to code points from 256 upwards.
const std::vector<std::string>& byte_level_table() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t(256);
        std::uint32_t next = 256;
        for (std::uint32_t b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
            // The counter moves only for bytes that are not printable, so their order fixes the
            // code points: line feed (10) becomes 266, and space (32), the 33rd such byte, becomes
            // 288.
            t[b] = utf8(printable ? b : next++);
        }
        return t;
    }();
    return table;
}

// Assigns token ids by order of insertion: an id is the index into both tokens_ and types_, which
// therefore must grow together.
class Vocabulary {
  public:
    int add(const std::string& text, std::int32_t type) {
        // Adding a known text returns its existing id and keeps its first type. An answer piece
        // "a", for example, reuses the single-byte token, and the size does not grow.
        if (const auto it = ids_.find(text); it != ids_.end()) {
            return it->second;
        }
        const int id = static_cast<int>(tokens_.size());
        tokens_.push_back(text);
        types_.push_back(type);
        ids_.emplace(text, id);
        return id;
    }
    // Throws std::out_of_range for a text that was never added, so it takes the byte-level
    // spelling for ordinary tokens.
    int id(const std::string& text) const { return ids_.at(text); }
    int size() const { return static_cast<int>(tokens_.size()); }
    const std::vector<std::string>& tokens() const { return tokens_; }
    const std::vector<std::int32_t>& types() const { return types_; }

  private:
    std::vector<std::string> tokens_;
    std::vector<std::int32_t> types_;
    std::map<std::string, int> ids_;
};

// Both maps have the same keys. They stay empty when no answer is planted, and then no row is
// replaced.
struct Chain {
    std::map<int, int> successor;  // source token -> planted next token
    std::map<int, int> slot;       // source token -> embedding dimension that marks it
};

// One tensor to be written: ne0 is the length of a row and ne1 the number of rows, in ggml's
// order. The planted map is borrowed and must outlive the plan; its keys are row numbers, which
// for the embedding and output matrices are token ids.
struct TensorPlan {
    std::string name;
    ggml_type type;
    std::int64_t ne0;
    std::int64_t ne1;                                            // 1 for vectors
    bool ones = false;                                           // norm weights
    const std::map<int, std::vector<float>>* planted = nullptr;  // rows replaced as given
};

void check_options(const TinyLlamaOptions& o) {
    if (o.n_embd <= 0 || o.n_layer <= 0 || o.n_head <= 0 || o.n_head_kv <= 0 || o.n_ff <= 0 ||
        o.n_embd % o.n_head != 0 || o.n_head % o.n_head_kv != 0) {
        throw std::invalid_argument("inconsistent model shape");
    }
    // These quantized formats pack 256 values of a row into one block, and both n_embd and n_ff
    // occur as row lengths.
    if (o.format == WeightFormat::Q4_K_M && (o.n_embd % 256 != 0 || o.n_ff % 256 != 0)) {
        throw std::invalid_argument("Q4_K_M needs widths that are multiples of 256");
    }
    // Planting needs different rows for reading a token and for predicting it; with tied weights
    // no output.weight is written to hold the second kind.
    if (o.tied_output && o.answer) {
        throw std::invalid_argument("a planted answer needs an output projection of its own");
    }
}

// Ids follow the order of the calls: 0 to 255 are the bytes, 256 is the double line feed, 257 the
// double space, then come answer pieces, fillers and finally the control tokens. Later steps look
// tokens up by text, so they do not depend on these numbers.
Vocabulary build_vocabulary(const TinyLlamaOptions& o, std::vector<std::string>& merges) {
    Vocabulary v;
    for (const auto& b : byte_level_table()) {
        v.add(b, kTokenNormal);
    }
    v.add(to_byte_level("\n\n"), kTokenNormal);
    v.add(to_byte_level("  "), kTokenNormal);
    // A merge rule is two tokens separated by a plain space. That stays unambiguous because the
    // byte-level spelling of a space is another character.
    merges = {to_byte_level("\n") + " " + to_byte_level("\n"),
              to_byte_level(" ") + " " + to_byte_level(" ")};
    for (const auto& piece : o.answer.value_or(std::vector<std::string>{})) {
        if (piece.empty()) {
            throw std::invalid_argument("empty answer piece");
        }
        v.add(to_byte_level(piece), kTokenNormal);
    }
    if (!o.after_end_of_turn.empty()) {
        v.add(to_byte_level(o.after_end_of_turn), kTokenNormal);
    }
    // Must equal the number of markers added after the loop, or the final size misses n_vocab.
    const int specials = 5;
    // The loop tests the size, not i, so a filler name that already exists just costs one more
    // round. For 128256 tokens without an answer it adds 127993 fillers to the 258 tokens so far,
    // leaving ids 128251 to 128255 for the markers. With n_vocab 0 it adds none.
    for (int i = 0; v.size() + specials < o.n_vocab; ++i) {
        v.add("filler" + std::to_string(i), kTokenNormal);
    }
    for (const char* marker : {kBeginOfText, kEndOfText, kStartHeader, kEndHeader, kEndOfTurn}) {
        v.add(marker, kTokenControl);
    }
    // n_vocab 0 accepts whatever size results.
    if (o.n_vocab != 0 && v.size() != o.n_vocab) {
        throw std::invalid_argument("vocabulary size too small for the tokens it must hold");
    }
    return v;
}

// Links each token of the answer to the next one, starting from the double line feed, so the
// prompt must end in that token for the answer to begin. The pieces "Hi" and "!" give three links:
// line feeds to "Hi" in slot 0, "Hi" to "!" in slot 1, and "!" to end-of-turn in slot 2.
Chain plant_chain(const TinyLlamaOptions& o, const Vocabulary& v) {
    Chain chain;
    if (!o.answer) {
        return chain;
    }
    std::vector<int> seq{v.id(to_byte_level("\n\n"))};
    for (const auto& piece : *o.answer) {
        seq.push_back(v.id(to_byte_level(piece)));
    }
    const int eot = v.id(kEndOfTurn);
    auto link = [&](int from, int to) {
        // The next token depends only on the current one, so a token can have one successor. With
        // "a", "b", "a" the second "a" would need end-of-turn besides "b", and the insertion
        // fails.
        if (!chain.successor.emplace(from, to).second) {
            throw std::invalid_argument(
                "answer pieces must be distinct and differ from \"\\n\\n\"");
        }
        const int slot = static_cast<int>(chain.slot.size());
        // Each link occupies an embedding dimension of its own, so there can be at most n_embd
        // links.
        if (slot >= o.n_embd) {
            throw std::invalid_argument("answer longer than the embedding width");
        }
        chain.slot.emplace(from, slot);
    };
    for (std::size_t i = 0; i + 1 < seq.size(); ++i) {
        link(seq[i], seq[i + 1]);
    }
    if (o.end_with_end_of_turn) {
        link(seq.back(), eot);
        if (!o.after_end_of_turn.empty()) {
            link(eot, v.id(to_byte_level(o.after_end_of_turn)));
        }
    } else {
        // Without an end the last piece leads back to the first. An empty answer makes the double
        // line feed follow itself.
        link(seq.back(), seq.size() > 1 ? seq[1] : seq[0]);
    }
    return chain;
}

ggml_type weight_type(const TinyLlamaOptions& o, bool more_bits) {
    if (o.format == WeightFormat::F32) {
        return GGML_TYPE_F32;
    }
    return more_bits ? GGML_TYPE_Q6_K : GGML_TYPE_Q4_K;
}

// The layers that Q4_K_M gives more bits to in attn_v and ffn_down.
bool use_more_bits(int layer, int n_layer) {
    // For 16 layers this picks 0 and 1, 14 and 15, and 4, 7, 10 and 13 in between. The
    // multiplication by 7 comes before the integer division: 4 layers give a limit of 3, where 7 *
    // (4 / 8) would give 0.
    return layer < n_layer / 8 || layer >= 7 * n_layer / 8 || (layer - n_layer / 8) % 3 == 2;
}

void set_metadata(gguf_context* g, const TinyLlamaOptions& o, const Vocabulary& v,
                  const std::vector<std::string>& merges) {
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "parlomi tiny llama");
    gguf_set_val_u32(g, "general.file_type",
                     o.format == WeightFormat::F32 ? kFileTypeF32 : kFileTypeQ4KM);
    // Taken from the vocabulary because the option may be 0.
    gguf_set_val_u32(g, "llama.vocab_size", static_cast<std::uint32_t>(v.size()));
    gguf_set_val_u32(g, "llama.context_length", static_cast<std::uint32_t>(o.n_ctx_train));
    gguf_set_val_u32(g, "llama.embedding_length", static_cast<std::uint32_t>(o.n_embd));
    gguf_set_val_u32(g, "llama.block_count", static_cast<std::uint32_t>(o.n_layer));
    gguf_set_val_u32(g, "llama.feed_forward_length", static_cast<std::uint32_t>(o.n_ff));
    gguf_set_val_u32(g, "llama.attention.head_count", static_cast<std::uint32_t>(o.n_head));
    gguf_set_val_u32(g, "llama.attention.head_count_kv", static_cast<std::uint32_t>(o.n_head_kv));
    gguf_set_val_u32(g, "llama.rope.dimension_count",
                     static_cast<std::uint32_t>(o.n_embd / o.n_head));
    gguf_set_val_f32(g, "llama.rope.freq_base", 500000.0f);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);

    // These pointers borrow the strings of the vocabulary and the merge list, which must stay
    // unchanged until the arrays are set.
    std::vector<const char*> tokens;
    for (const auto& t : v.tokens()) {
        tokens.push_back(t.c_str());
    }
    std::vector<const char*> merge_texts;
    for (const auto& m : merges) {
        merge_texts.push_back(m.c_str());
    }
    gguf_set_val_str(g, "tokenizer.ggml.model", "gpt2");
    gguf_set_val_str(g, "tokenizer.ggml.pre", "llama-bpe");
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", tokens.data(), tokens.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, v.types().data(),
                      v.types().size());
    gguf_set_arr_str(g, "tokenizer.ggml.merges", merge_texts.data(), merge_texts.size());
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id",
                     static_cast<std::uint32_t>(v.id(kBeginOfText)));
    // End-of-turn serves as both end markers, so generation stops where a planted answer ends.
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id",
                     static_cast<std::uint32_t>(v.id(kEndOfTurn)));
    gguf_set_val_u32(g, "tokenizer.ggml.eot_token_id",
                     static_cast<std::uint32_t>(v.id(kEndOfTurn)));
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
}

// Converts f32 rows to the tensor's type.
std::vector<std::uint8_t> encode_rows(ggml_type type, const std::vector<float>& rows,
                                      std::int64_t ne0) {
    // The input must hold whole rows of ne0 values, since a remainder would be dropped by the
    // division.
    const std::int64_t nrows = static_cast<std::int64_t>(rows.size()) / ne0;
    std::vector<std::uint8_t> out(ggml_row_size(type, ne0) * static_cast<std::size_t>(nrows));
    if (type == GGML_TYPE_F32) {
        std::copy_n(reinterpret_cast<const std::uint8_t*>(rows.data()), out.size(), out.data());
    } else {
        ggml_quantize_chunk(type, rows.data(), out.data(), 0, nrows, ne0, nullptr);
    }
    return out;
}

// Appends tensor data to a file it does not own. All tensors draw from one generator, so the
// values depend on the seed and on the order of the writes.
class TensorDataWriter {
  public:
    TensorDataWriter(std::FILE* file, std::uint32_t seed, bool full_random)
        : file_(file), rng_(seed), full_random_(full_random) {}

    void write(const TensorPlan& t, std::size_t alignment) {
        const std::size_t row_bytes = ggml_row_size(t.type, t.ne0);
        if (t.ones) {
            write_bytes(encode_rows(t.type, std::vector<float>(t.ne0 * t.ne1, 1.0f), t.ne0));
        } else {
            // A pool of random rows; big tensors repeat it (the values do not matter for speed).
            const std::int64_t pool_rows =
                full_random_ ? t.ne1 : std::min<std::int64_t>(t.ne1, kQuantizedPoolRows);
            const auto pool = encode_rows(t.type, random_floats(pool_rows * t.ne0), t.ne0);
            for (std::int64_t r = 0; r < t.ne1; ++r) {
                // The empty iterator only gives the expression a value when there is no map; it is
                // never compared or read in that case.
                const auto planted = t.planted
                                         ? t.planted->find(static_cast<int>(r))
                                         : std::map<int, std::vector<float>>::const_iterator{};
                if (t.planted && planted != t.planted->end()) {
                    write_bytes(encode_rows(t.type, planted->second, t.ne0));
                } else {
                    // With a pool of 256 rows, row 300 repeats row 44. In full random mode the
                    // pool is as large as the tensor and nothing repeats.
                    const std::size_t at = static_cast<std::size_t>(r % pool_rows) * row_bytes;
                    write_bytes(pool.data() + at, row_bytes);
                }
            }
        }
        const std::size_t size = row_bytes * static_cast<std::size_t>(t.ne1);
        // Rounds up to the alignment, as the offsets in the header assume: 1000 bytes at an
        // alignment of 32 are followed by 24 zeros.
        const std::size_t padding = GGML_PAD(size, alignment) - size;
        write_bytes(std::vector<std::uint8_t>(padding, 0));
    }

    std::vector<float> random_floats(std::int64_t n) {
        // The standard does not fix this distribution's algorithm, so the same seed may give other
        // weights with another standard library.
        std::normal_distribution<float> dist(0.0f, kWeightScale);
        std::vector<float> out(static_cast<std::size_t>(n));
        for (auto& x : out) {
            x = dist(rng_);
        }
        return out;
    }

  private:
    void write_bytes(const std::vector<std::uint8_t>& bytes) {
        write_bytes(bytes.data(), bytes.size());
    }
    void write_bytes(const std::uint8_t* data, std::size_t size) {
        if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
            throw std::runtime_error("cannot write the model file");
        }
    }

    std::FILE* file_;
    std::mt19937 rng_;
    bool full_random_;
};

}  // namespace

std::string to_byte_level(const std::string& text) {
    std::string out;
    // The bytes must be unsigned, or values from 128 up would become negative indexes. A two-byte
    // UTF-8 letter turns into two table characters.
    for (const unsigned char c : text) {
        out += byte_level_table()[c];
    }
    return out;
}

// Leaves the answer unset; tied_output means that check_options rejects one added later.
TinyLlamaOptions llama_3_2_1b_shape() {
    TinyLlamaOptions o;
    o.n_embd = 2048;
    o.n_layer = 16;
    o.n_head = 32;
    o.n_head_kv = 8;
    o.n_ff = 8192;
    o.n_ctx_train = 131072;
    o.n_vocab = 128256;
    o.tied_output = true;
    o.format = WeightFormat::Q4_K_M;
    return o;
}

void write_tiny_llama(const TinyLlamaOptions& o, const std::filesystem::path& file) {
    check_options(o);
    std::vector<std::string> merges;
    const Vocabulary vocab = build_vocabulary(o, merges);
    const Chain chain = plant_chain(o, vocab);
    const std::int64_t n_vocab = vocab.size();
    // Key and value width for shared heads: 2048 / 32 * 8 = 512.
    const std::int64_t n_embd_kv = o.n_embd / o.n_head * o.n_head_kv;

    // Planted rows: a source token's embedding marks its slot; the output row of its successor
    // reads that slot with a large weight.
    std::map<int, std::vector<float>> embedding_rows;
    std::map<int, std::vector<float>> output_rows;
    for (const auto& [source, slot] : chain.slot) {
        auto& e = embedding_rows[source];
        e.assign(static_cast<std::size_t>(o.n_embd), 0.0f);
        // The slot stands out as 1 against random weights of spread 0.02. Leaving aside what the
        // layers add, RMS normalisation scales a lone 1 by the square root of the width, so at
        // width 64 the successor's logit is about 10 * 8 = 80.
        e[static_cast<std::size_t>(slot)] = 1.0f;
        auto& out = output_rows[chain.successor.at(source)];
        out.resize(static_cast<std::size_t>(o.n_embd), 0.0f);
        // Adds instead of assigning because a token may follow several sources: in a repeating
        // answer "Hi", "!" the row for "Hi" holds 10 in slots 0 and 2.
        out[static_cast<std::size_t>(slot)] += kChainLogit;
    }

    std::vector<TensorPlan> plan;
    // A tied embedding also acts as the output projection and gets that matrix's finer type.
    const ggml_type embd_type = weight_type(o, o.tied_output);
    plan.push_back({"token_embd.weight", embd_type, o.n_embd, n_vocab, false, &embedding_rows});
    plan.push_back({"output_norm.weight", GGML_TYPE_F32, o.n_embd, 1, true, nullptr});
    if (!o.tied_output) {
        plan.push_back(
            {"output.weight", weight_type(o, true), o.n_embd, n_vocab, false, &output_rows});
    }
    for (int i = 0; i < o.n_layer; ++i) {
        const std::string p = "blk." + std::to_string(i) + ".";
        const bool more = use_more_bits(i, o.n_layer);
        plan.push_back({p + "attn_norm.weight", GGML_TYPE_F32, o.n_embd, 1, true, nullptr});
        plan.push_back({p + "attn_q.weight", weight_type(o, false), o.n_embd, o.n_embd});
        plan.push_back({p + "attn_k.weight", weight_type(o, false), o.n_embd, n_embd_kv});
        plan.push_back({p + "attn_v.weight", weight_type(o, more), o.n_embd, n_embd_kv});
        plan.push_back({p + "attn_output.weight", weight_type(o, false), o.n_embd, o.n_embd});
        plan.push_back({p + "ffn_norm.weight", GGML_TYPE_F32, o.n_embd, 1, true, nullptr});
        plan.push_back({p + "ffn_gate.weight", weight_type(o, false), o.n_embd, o.n_ff});
        plan.push_back({p + "ffn_up.weight", weight_type(o, false), o.n_embd, o.n_ff});
        // The only layer matrix with rows of n_ff values, since it maps back to the model width.
        plan.push_back({p + "ffn_down.weight", weight_type(o, more), o.n_ff, o.n_embd});
    }

    // Tensor descriptions only: the data is produced and written one tensor at a time.
    ggml_init_params params{ggml_tensor_overhead() * (plan.size() + 1), nullptr, true};
    std::unique_ptr<ggml_context, decltype(&ggml_free)> ctx(ggml_init(params), ggml_free);
    std::unique_ptr<gguf_context, decltype(&gguf_free)> g(gguf_init_empty(), gguf_free);
    if (!ctx || !g) {
        throw std::runtime_error("cannot create the GGUF context");
    }
    set_metadata(g.get(), o, vocab, merges);
    for (const auto& t : plan) {
        ggml_tensor* tensor = t.ne1 == 1 ? ggml_new_tensor_1d(ctx.get(), t.type, t.ne0)
                                         : ggml_new_tensor_2d(ctx.get(), t.type, t.ne0, t.ne1);
        ggml_set_name(tensor, t.name.c_str());
        // Each tensor's offset follows from those added before it, so the data below must be
        // written in plan order with the same alignment.
        gguf_add_tensor(g.get(), tensor);
    }

#ifdef _WIN32
    std::FILE* opened = _wfopen(file.c_str(), L"wb");  // a path in UTF-16
#else
    std::FILE* opened = std::fopen(file.c_str(), "wb");
#endif
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(opened, std::fclose);
    if (!f) {
        throw std::runtime_error("cannot create " + file.string());
    }
    // The size is final only once all keys and tensors are added. It includes the padding up to
    // the data section, so tensor data can follow directly.
    std::vector<std::uint8_t> meta(gguf_get_meta_size(g.get()));
    gguf_get_meta_data(g.get(), meta.data());
    if (std::fwrite(meta.data(), 1, meta.size(), f.get()) != meta.size()) {
        throw std::runtime_error("cannot write " + file.string());
    }
    TensorDataWriter writer(f.get(), o.seed, o.format == WeightFormat::F32);
    for (const auto& t : plan) {
        writer.write(t, gguf_get_alignment(g.get()));
    }
    // Buffered bytes may fail only now, for example on a full disk; the result of the later fclose
    // in the deleter is not seen.
    if (std::fflush(f.get()) != 0) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace parlomi::tools
