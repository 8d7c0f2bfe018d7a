#pragma once
// Produces the whisper engine's model stream from a CTranslate2 Whisper model, one tensor at a
// time, for the engine's callback loader (no converted copy is written to disk). The model must
// have been validated (validate_whisper_model) before; the stream itself only converts.
//
// Conversion runs on a few worker threads, split into row ranges, in the order the engine reads
// the tensors, and ahead of the engine's reading by a bounded number of bytes: the engine copies
// one tensor while the next ones are being converted. The bytes do not depend on the number of
// threads.

#include "ct2_model_file.h"
#include "tensor_conversion.h"
#include "whisper_layout.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct whisper_model_loader;

namespace parlomi {

// Weight type of the engine's 2-D weights.
// (No float32: the engine aborts on float32 convolution kernels.)
enum class EngineWeightType { F16, BF16, Q8_0 };

const char* engine_weight_type_name(EngineWeightType type);

class EngineModelStream {
  public:
    EngineModelStream(const ct2::ByteSource& model_bin, const ct2::ModelFile& model,
                      const ct2::WhisperDims& dims, std::vector<std::string> raw_tokens,
                      EngineWeightType weights, unsigned threads = 0);
    ~EngineModelStream();
    EngineModelStream(const EngineModelStream&) = delete;
    EngineModelStream& operator=(const EngineModelStream&) = delete;

    // Callbacks for whisper_init_with_params*; `this` must outlive the load.
    whisper_model_loader loader();

    size_t read(void* dst, size_t n);
    bool eof();

    // The whole stream, e.g. to write the engine's native model file.
    void write_all(std::ostream& out);

    // Set when producing the stream failed (a read error of model.bin); the stream then ends.
    const std::string& error() const { return error_; }

    // Worker threads used (0 before the first tensor is asked for).
    unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
    };
    // One tensor record: its header fields and name, then its data.
    struct Record {
        TensorConversion job;
        Buffer buffer;
        size_t size = 0;
        size_t data_offset = 0;
        size_t parts_left = 0;
        std::string error;
    };
    struct Part {
        Record* record;
        uint64_t begin;
        uint64_t count;
    };

    bool refill();
    void produce_header();
    std::unique_ptr<Record> prepare_record(const ct2::TensorPlan& plan);
    void schedule_ahead();  // with mutex_ held
    bool take_next_record();
    Buffer take_buffer(size_t size);  // with mutex_ held
    void recycle(Buffer buffer);      // with mutex_ held
    void work();
    void start_workers();

    const ct2::ByteSource& source_;
    const ct2::ModelFile& model_;
    ct2::WhisperDims dims_;
    std::vector<std::string> tokens_;
    EngineWeightType weights_;
    std::vector<ct2::TensorPlan> plan_;
    unsigned threads_;
    bool header_done_ = false;

    // What the engine reads now.
    std::vector<uint8_t> header_;
    std::unique_ptr<Record> current_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    std::string error_;

    // Conversion ahead of the reader.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable record_done_;
    std::deque<std::unique_ptr<Record>> scheduled_;  // records of tensors next_tensor_, ...
    std::deque<Part> parts_;
    size_t next_tensor_ = 0;     // next tensor the reader takes
    size_t next_scheduled_ = 0;  // next tensor to schedule
    size_t scheduled_bytes_ = 0;
    std::vector<Buffer> spare_;  // buffers of records already read, for reuse
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace parlomi
