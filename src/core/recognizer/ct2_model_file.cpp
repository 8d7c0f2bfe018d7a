/*
 * Reads the index of a CTranslate2 model.bin without loading its weights. read_model_file() walks
 * the header, the variable records and the aliases in file order through a Cursor, noting the
 * shape, type and position of each variable. read_as_float() fetches and widens the data later,
 * relying on the sizes checked during that walk, so a ModelFile has to be used with the source it
 * was read from. Numbers are copied byte for byte, in the host's byte order.
 */
#include "ct2_model_file.h"

#include "half_float.h"
#include "positional_file.h"

#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parlomi::ct2 {

namespace {

constexpr size_t kMaxRank = 4;
constexpr size_t kMaxNameLength = 1024;

// Reads at offsets, which several threads may do at once. (Mapping the file was measured: no
// faster for this single pass, and its pages count towards the process's resident memory.)
class FileSource final : public ByteSource {
  public:
    explicit FileSource(const std::filesystem::path& path) : path_(path), file_(open(path)) {}

    uint64_t size() const override { return file_.size(); }
    void read(uint64_t offset, void* dst, size_t n) const override {
        // Two comparisons instead of offset + n, which could wrap. The subtraction is reached only
        // when offset is within the file: with size 100 and offset 90, an n of 11 is refused.
        if (offset > file_.size() || n > file_.size() - offset) {
            throw ModelFormatError("model.bin is truncated");
        }
        auto* out = static_cast<uint8_t*>(dst);
        // A read may deliver fewer bytes than asked for, so the loop goes on until n is used up.
        // No progress has to end it, or it would spin forever.
        while (n > 0) {
            size_t got = 0;
            try {
                got = file_.read_at(offset, out, n);
            } catch (const std::system_error&) {
                // Treated like an empty read, so that the caller gets a ModelFormatError naming
                // the file.
                got = 0;
            }
            if (got == 0) {
                throw ModelFormatError("cannot read " + utf8(path_));
            }
            out += got;
            offset += got;
            n -= got;
        }
    }

  private:
    // u8string() gives UTF-8 on every platform, whereas string() on Windows uses the narrow native
    // encoding.
    static std::string utf8(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }
    // A static function, so that file_ can be built in the initialiser list and still have its
    // exception translated.
    static PositionalFile open(const std::filesystem::path& path) {
        try {
            return PositionalFile(path);
        } catch (const std::system_error& e) {
            throw ModelFormatError(e.what());
        }
    }

    std::filesystem::path path_;
    PositionalFile file_;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    void read(uint64_t offset, void* dst, size_t n) const override {
        if (offset > bytes_.size() || n > bytes_.size() - offset) {
            throw ModelFormatError("model.bin is truncated");
        }
        // For an empty read either pointer may be null, which memcpy does not allow even with
        // length 0.
        if (n > 0) {
            std::memcpy(dst, bytes_.data() + offset, n);
        }
    }

  private:
    std::vector<uint8_t> bytes_;
};

// Sequential reader over a ByteSource with bounds checks.
class Cursor {
  public:
    explicit Cursor(const ByteSource& source) : source_(source) {}

    // T has to be trivially copyable, since the file's bytes go straight into it. `what` only
    // names the field in error messages.
    template <typename T>
    T value(const char* what) {
        T v{};
        need(sizeof(T), what);
        source_.read(offset_, &v, sizeof(T));
        offset_ += sizeof(T);
        return v;
    }

    std::string string(const char* what) {
        // The stored length includes the terminating null: "abc" is stored with length 4 and
        // returned with 3 characters.
        const auto length = value<uint16_t>(what);
        if (length == 0 || length > kMaxNameLength) {
            throw ModelFormatError(std::string("model.bin: invalid length of ") + what);
        }
        need(length, what);
        std::string s(length, '\0');
        source_.read(offset_, s.data(), length);
        offset_ += length;
        if (s.back() != '\0') {
            throw ModelFormatError(std::string("model.bin: unterminated ") + what);
        }
        s.pop_back();
        return s;
    }

    void skip(uint64_t n, const char* what) {
        need(n, what);
        offset_ += n;
    }

    uint64_t offset() const { return offset_; }
    uint64_t remaining() const { return source_.size() - offset_; }

  private:
    void need(uint64_t n, const char* what) const {
        if (n > remaining()) {
            throw ModelFormatError(std::string("model.bin is truncated (") + what + ")");
        }
    }

    // Borrowed, so the source has to outlive the cursor.
    const ByteSource& source_;
    // Never exceeds source_.size(), because each advance follows a successful need(); that is why
    // the subtraction in remaining() cannot wrap.
    uint64_t offset_ = 0;
};

}  // namespace

size_t dtype_size(DType type) {
    switch (type) {
        case DType::Float32:
            return 4;
        case DType::Int8:
            return 1;
        case DType::Int16:
            return 2;
        case DType::Int32:
            return 4;
        case DType::Float16:
            return 2;
        case DType::BFloat16:
            return 2;
    }
    return 0;
}

const char* dtype_name(DType type) {
    switch (type) {
        case DType::Float32:
            return "float32";
        case DType::Int8:
            return "int8";
        case DType::Int16:
            return "int16";
        case DType::Int32:
            return "int32";
        case DType::Float16:
            return "float16";
        case DType::BFloat16:
            return "bfloat16";
    }
    return "unknown";
}

std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path) {
    return std::make_unique<FileSource>(path);
}

std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

// An empty shape gives 1, which is how a scalar is represented; {3, 4} gives 12.
uint64_t Variable::elements() const {
    uint64_t n = 1;
    for (uint64_t d : shape) {
        n *= d;
    }
    return n;
}

// One alias step is enough, because read_model_file() accepts only real variables as alias
// targets. The result points into `variables` and must not outlive the model.
const Variable* ModelFile::find(const std::string& name) const {
    auto alias = aliases.find(name);
    const std::string& target = alias == aliases.end() ? name : alias->second;
    auto it = variables.find(target);
    return it == variables.end() ? nullptr : &it->second;
}

const Variable& ModelFile::get(const std::string& name) const {
    const Variable* var = find(name);
    if (var == nullptr) {
        throw ModelFormatError("model.bin has no variable " + name);
    }
    return *var;
}

int64_t ModelFile::read_int_scalar(const ByteSource& source, const std::string& name) const {
    const Variable& var = get(name);
    if (var.elements() != 1) {
        throw ModelFormatError("model.bin: " + name + " is not a scalar");
    }
    // Going through float accepts every data type, but whole numbers are exact only up to 2^24
    // (16,777,216).
    const std::vector<float> v = read_as_float(source, var);
    const float x = v.at(0);
    // Written as a negation so that NaN, which fails both comparisons, is refused too. The bounds
    // also keep the cast defined; a fraction is cut off, so 2.7 gives 2.
    if (!(x > -1e9f && x < 1e9f)) {
        throw ModelFormatError("model.bin: " + name + " is out of range");
    }
    return static_cast<int64_t>(x);
}

ModelFile read_model_file(const ByteSource& source) {
    ModelFile model;
    Cursor in(source);
    // Each read advances the cursor, so the order of the calls from here on is the file's layout.
    model.binary_version = in.value<uint32_t>("version");
    if (model.binary_version < 4 || model.binary_version > kMaxBinaryVersion) {
        throw ModelFormatError("model.bin: unsupported binary version " +
                               std::to_string(model.binary_version));
    }
    model.spec_name = in.string("spec name");
    if (model.spec_name != "WhisperSpec") {
        throw ModelFormatError("model.bin holds a " + model.spec_name +
                               " model, not a Whisper model (WhisperSpec)");
    }
    model.spec_revision = in.value<uint32_t>("spec revision");
    if (model.spec_revision < 1 || model.spec_revision > kMaxWhisperRevision) {
        throw ModelFormatError("model.bin: unsupported WhisperSpec revision " +
                               std::to_string(model.spec_revision));
    }

    const auto count = in.value<uint32_t>("variable count");
    // Each record needs at least a 2-byte name length, a name byte, rank, dtype and byte count.
    if (count > in.remaining() / 9) {
        throw ModelFormatError("model.bin: variable count " + std::to_string(count) +
                               " does not fit the file");
    }
    for (uint32_t i = 0; i < count; ++i) {
        Variable var;
        var.name = in.string("variable name");
        const auto rank = in.value<uint8_t>("rank");
        if (rank > kMaxRank) {
            throw ModelFormatError("model.bin: variable " + var.name + " has rank " +
                                   std::to_string(rank));
        }
        uint64_t elements = 1;
        for (uint8_t r = 0; r < rank; ++r) {
            const auto dim = in.value<uint32_t>("dimension");
            if (dim == 0) {
                throw ModelFormatError("model.bin: variable " + var.name +
                                       " has an empty dimension");
            }
            var.shape.push_back(dim);
            // Dividing avoids an overflowing product. An element takes at least one byte, so there
            // cannot be more elements than file bytes: in a 1000-byte file, dimensions 20 and 60
            // fail because 20 > 1000 / 60 = 16.
            if (elements > source.size() / dim) {
                throw ModelFormatError("model.bin: variable " + var.name +
                                       " is larger than the file");
            }
            elements *= dim;
        }
        const auto type_id = in.value<uint8_t>("data type");
        // The number is cast straight to DType below, so the enum's values have to equal the ids
        // in the file.
        if (type_id > 5) {
            throw ModelFormatError("model.bin: variable " + var.name + " has unknown data type " +
                                   std::to_string(type_id));
        }
        var.dtype = static_cast<DType>(type_id);
        const auto bytes = in.value<uint32_t>("byte count");
        // Shape {3, 4} in float16 needs exactly 24 bytes. read_as_float() depends on this
        // equality: it sizes its input by byte_size and its output by the shape.
        if (bytes != elements * dtype_size(var.dtype)) {
            throw ModelFormatError("model.bin: variable " + var.name + " has " +
                                   std::to_string(bytes) + " bytes, its shape needs " +
                                   std::to_string(elements * dtype_size(var.dtype)));
        }
        var.offset = in.offset();
        var.byte_size = bytes;
        // The data are passed over, not read; this fails when they would run past the end of the
        // file.
        in.skip(bytes, "variable data");
        // emplace() leaves an existing entry untouched and returns false, which exposes a
        // duplicate name.
        if (!model.variables.emplace(var.name, var).second) {
            throw ModelFormatError("model.bin: variable " + var.name + " appears twice");
        }
    }

    const auto alias_count = in.value<uint32_t>("alias count");
    // An alias takes at least 6 bytes, two names of a 2-byte length and one byte each, so 30
    // remaining bytes allow 5 aliases.
    if (alias_count > in.remaining() / 6) {
        throw ModelFormatError("model.bin: alias count does not fit the file");
    }
    for (uint32_t i = 0; i < alias_count; ++i) {
        std::string alias = in.string("alias name");
        std::string target = in.string("alias target");
        if (model.variables.count(target) == 0) {
            throw ModelFormatError("model.bin: alias " + alias + " names the missing variable " +
                                   target);
        }
        if (model.variables.count(alias) != 0) {
            throw ModelFormatError("model.bin: alias " + alias + " is also a variable");
        }
        // A weight's scale is a variable of its own, so an alias "x" of "y" also has to lead
        // "x_scale" to "y_scale". This line comes first because the next one moves `target` away.
        model.aliases[alias + "_scale"] = target + "_scale";
        model.aliases[alias] = std::move(target);
    }
    // Aliases of scales only count when the target scale exists.
    for (auto it = model.aliases.begin(); it != model.aliases.end();) {
        // erase() returns the following iterator; advancing the erased one would be invalid.
        it = model.variables.count(it->second) ? std::next(it) : model.aliases.erase(it);
    }
    if (in.remaining() != 0) {
        throw ModelFormatError("model.bin has " + std::to_string(in.remaining()) +
                               " unexpected bytes at its end");
    }
    return model;
}

// `p` must hold n values of `type` and `out` n floats. `p` need not be aligned, hence the memcpy
// for each wider value. Integers are converted as they stand, without applying a quantisation
// scale: an int8 of 5 becomes 5.0.
void decode_to_float(DType type, const uint8_t* p, size_t n, float* out) {
    switch (type) {
        case DType::Float32:
            std::memcpy(out, p, 4 * n);
            return;
        case DType::Int8:
            // The cast to a signed type comes first, so that byte 0xFF becomes -1 and not 255.
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<int8_t>(p[i]);
            return;
        case DType::Int16:
            for (size_t i = 0; i < n; ++i) {
                int16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                out[i] = v;
            }
            return;
        case DType::Int32:
            for (size_t i = 0; i < n; ++i) {
                int32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                out[i] = static_cast<float>(v);
            }
            return;
        case DType::Float16: {
            // Exact: the half's exponent and mantissa bits placed in a float and scaled by 2^112
            // give normal and subnormal values; infinities and NaNs only need the exponent filled.
            size_t i = 0;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            const __m128i magnitude_mask = _mm_set1_epi32(0x7fff);
            const __m128i sign_mask = _mm_set1_epi32(0x8000);
            // One less than a half infinity after the shift below (0x7c00 << 13 = 0x0f800000), so
            // "greater than" selects exactly infinities and NaNs.
            const __m128i inf_or_nan = _mm_set1_epi32(0x0f7fffff);
            const __m128i exponent_ones = _mm_set1_epi32(0x7f800000);
            // The exponent biases of float and half differ by 127 - 15 = 112.
            const __m128 to_float_range = _mm_set1_ps(0x1p112f);
            // Written as i + 8 <= n because n - 8 would wrap for short inputs.
            for (; i + 8 <= n; i += 8) {
                const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
                for (int half = 0; half < 2; ++half) {
                    const __m128i w = half == 0 ? _mm_unpacklo_epi16(h, zero)
                                                : _mm_unpackhi_epi16(h, zero);
                    // Half 1.0 is 0x3c00, which becomes 0x07800000: as a float that is 2^-112, and
                    // the scaling brings it back to 1.0. Subnormal halves are subnormal floats at
                    // this point, so the result is exact only while the processor does not treat
                    // those as zero.
                    const __m128i magnitude = _mm_slli_epi32(_mm_and_si128(w, magnitude_mask), 13);
                    const __m128i scaled = _mm_castps_si128(
                        _mm_mul_ps(_mm_castsi128_ps(magnitude), to_float_range));
                    const __m128i special = _mm_cmpgt_epi32(magnitude, inf_or_nan);
                    // Picks by mask, without a branch: scaled values where `special` is 0, else
                    // the magnitude with its exponent filled. Infinity becomes 0x7f800000, and a
                    // NaN keeps its mantissa bits.
                    const __m128i value = _mm_or_si128(
                        _mm_andnot_si128(special, scaled),
                        _mm_and_si128(special, _mm_or_si128(magnitude, exponent_ones)));
                    // Moves the sign from bit 15 to bit 31. It is added last, since the comparison
                    // above is signed and needs the bare magnitude.
                    const __m128i sign = _mm_slli_epi32(_mm_and_si128(w, sign_mask), 16);
                    _mm_storeu_ps(out + i + 4 * half, _mm_castsi128_ps(_mm_or_si128(value, sign)));
                }
            }
#endif
            // Takes what the block loop left, or everything without SSE2: of 19 values, 16 go
            // through the blocks and 3 through here.
            for (; i < n; ++i) {
                uint16_t h;
                std::memcpy(&h, p + 2 * i, 2);
                out[i] = half_to_float(h);
            }
            return;
        }
        case DType::BFloat16:
            for (size_t i = 0; i < n; ++i) {
                uint16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                out[i] = bfloat16_to_float(v);
            }
            return;
    }
}

std::vector<float> read_as_float(const ByteSource& source, const Variable& var) {
    // The raw bytes and the floats are held at the same time, so a float32 variable briefly needs
    // twice its size in memory.
    std::vector<uint8_t> raw(var.byte_size);
    source.read(var.offset, raw.data(), raw.size());
    std::vector<float> out(var.elements());
    decode_to_float(var.dtype, raw.data(), out.size(), out.data());
    return out;
}

}  // namespace parlomi::ct2
