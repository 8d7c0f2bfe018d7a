#pragma once
// Reader of CTranslate2's model.bin: the list of variables (name, shape, data type, where the
// data lies) and the aliases. Only the index is read; variable data is read on demand.
// The file is untrusted: every count, rank, shape and byte length is checked against the file
// size before anything is allocated. Failures throw ModelFormatError with a text naming what
// is wrong.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlomi::ct2 {

class ModelFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Data type ids as stored in the file.
enum class DType : uint8_t {
    Float32 = 0,
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Float16 = 4,
    BFloat16 = 5
};

size_t dtype_size(DType type);
const char* dtype_name(DType type);

// Random-access bytes of a model file (a file on disk, or memory for tests and fuzzing).
// read() may be called from several threads at once.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly `n` bytes at `offset`; throws ModelFormatError when that is impossible.
    virtual void read(uint64_t offset, void* dst, size_t n) const = 0;
};

std::unique_ptr<ByteSource> open_file_source(const std::filesystem::path& path);
std::unique_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes);

struct Variable {
    std::string name;
    std::vector<uint64_t> shape;  // outermost first; empty for a scalar
    DType dtype = DType::Float32;
    uint64_t offset = 0;  // of the data in the file
    uint64_t byte_size = 0;

    uint64_t elements() const;
};

class ModelFile {
  public:
    uint32_t binary_version = 0;
    std::string spec_name;
    uint32_t spec_revision = 0;

    // The variable of that name, following an alias; null when absent.
    const Variable* find(const std::string& name) const;
    const Variable& get(const std::string& name) const;  // throws ModelFormatError when absent
    bool is_alias(const std::string& name) const { return aliases.count(name) != 0; }
    const std::map<std::string, Variable>& all() const { return variables; }

    // Reads a scalar integer variable (any integer or float type).
    int64_t read_int_scalar(const ByteSource& source, const std::string& name) const;

    std::map<std::string, Variable> variables;
    std::map<std::string, std::string> aliases;
};

inline constexpr uint32_t kMaxBinaryVersion = 6;
inline constexpr uint32_t kMaxWhisperRevision = 3;

// Parses the index of a model.bin. Checks the binary version, the model type name ("WhisperSpec") and
// revision, and the consistency of every record with the file size.
ModelFile read_model_file(const ByteSource& source);

// Converts `n` stored values to float32 (float16/bfloat16 widened, integers converted).
void decode_to_float(DType type, const uint8_t* src, size_t n, float* dst);

// Reads a variable's values as float32 (float16/bfloat16 widened; integer types converted).
std::vector<float> read_as_float(const ByteSource& source, const Variable& var);

}  // namespace parlomi::ct2
