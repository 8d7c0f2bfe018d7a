/*
 * Converts a model tensor by tensor into one byte stream, which read, eof and write_all drain
 * through refill. refill produces the header first, then one record per plan entry through
 * take_next_record. Records are queued in plan order and cut into row ranges for the worker
 * threads; the reader waits for the front record, so the byte order does not depend on which
 * worker finishes first. mutex_ guards the queues, the byte count, the spare buffers and the
 * progress of queued records. data_, size_, position_ and error_ are used without it, so one
 * thread at a time may read.
 */
#include "engine_model_stream.h"

#include "cpu_budget.h"
#include "mel_filters.h"

#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace parlomi {

namespace {

constexpr uint32_t kGgmlMagic = 0x67676d6c;

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// File-wide weight code for the header, a separate numbering from the ggml_type that tags each
// record. A new EngineWeightType needs a case here and in ggml_type_of, or both fall back to F16.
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

// Keeps references to model_bin and model, so both must outlive the stream. No thread starts here;
// threads_ is settled now, with 0 replaced by compute_threads().
EngineModelStream::EngineModelStream(const ct2::ByteSource& model_bin, const ct2::ModelFile& model,
                                     const ct2::WhisperDims& dims,
                                     std::vector<std::string> raw_tokens, EngineWeightType weights,
                                     unsigned threads)
    : source_(model_bin),
      model_(model),
      dims_(dims),
      tokens_(std::move(raw_tokens)),
      weights_(weights),
      plan_(ct2::plan_engine_tensors(dims)),
      threads_(threads != 0 ? threads : platform::compute_threads()) {}

EngineModelStream::~EngineModelStream() {
    {
        // Set under the mutex so that a worker between testing its wait condition and going to
        // sleep cannot miss it. Parts still queued are dropped; joining comes before their records
        // are destroyed.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

whisper_model_loader EngineModelStream::loader() {
    whisper_model_loader l{};
    l.context = this;
    l.read = loader_read;
    l.eof = loader_eof;
    l.close = loader_close;
    return l;
}

// Makes sure data_ holds at least one unread byte, and returns false at the end or after an error.
// An error is final: error_ stays set and later calls stop at once.
bool EngineModelStream::refill() {
    if (position_ < size_) {
        return true;
    }
    if (!error_.empty()) {
        return false;
    }
    if (!header_done_) {
        header_done_ = true;
        try {
            produce_header();
        } catch (const std::exception& e) {
            error_ = e.what();
            return false;
        }
        data_ = header_.data();
        size_ = header_.size();
        position_ = 0;
        return position_ < size_;
    }
    header_ = {};
    while (next_tensor_ < plan_.size()) {
        try {
            if (!take_next_record()) {
                return false;
            }
        } catch (const std::exception& e) {
            error_ = e.what();
            return false;
        }
        if (position_ < size_) {
            return true;
        }
    }
    current_.reset();
    data_ = nullptr;
    size_ = position_ = 0;
    return false;
}

size_t EngineModelStream::read(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n && refill()) {
        const size_t take = std::min(n - done, size_ - position_);
        std::memcpy(out + done, data_ + position_, take);
        position_ += take;
        done += take;
    }
    if (done < n) {
        std::memset(out + done, 0, n - done);  // the engine does not check short reads
    }
    return done;
}

// Looks ahead, so it is true as soon as the last byte has been read, and it may wait for the next
// tensor's conversion. It is true after an error too; error() tells the two apart.
bool EngineModelStream::eof() {
    return !refill();
}

void EngineModelStream::write_all(std::ostream& out) {
    while (refill()) {
        out.write(reinterpret_cast<const char*>(data_ + position_),
                  static_cast<std::streamsize>(size_ - position_));
        position_ = size_;
    }
}

void EngineModelStream::produce_header() {
    put<uint32_t>(header_, kGgmlMagic);
    for (int32_t v : {dims_.n_vocab, dims_.n_audio_ctx, dims_.n_state, dims_.n_audio_head,
                      dims_.n_audio_layer, dims_.n_text_ctx, dims_.n_state, dims_.n_text_head,
                      dims_.n_text_layer, dims_.n_mels, ftype_of(weights_)}) {
        put<int32_t>(header_, v);
    }
    const std::vector<float> filters = slaney_mel_filters(dims_.n_mels);
    put<int32_t>(header_, dims_.n_mels);
    // Bins per filter: 1 + 400 / 2 with the default n_fft of slaney_mel_filters, which this must
    // match. With 80 mels, 80 * 201 = 16080 floats follow.
    put<int32_t>(header_, 201);
    const auto* f = reinterpret_cast<const uint8_t*>(filters.data());
    header_.insert(header_.end(), f, f + filters.size() * sizeof(float));

    put<int32_t>(header_, static_cast<int32_t>(tokens_.size()));
    for (const std::string& token : tokens_) {
        put<uint32_t>(header_, static_cast<uint32_t>(token.size()));
        header_.insert(header_.end(), token.begin(), token.end());
    }
}

// Sets up the conversion of one plan entry and a buffer with the record header already in place;
// the workers fill in the rest. Runs with mutex_ held because take_buffer changes spare_.
std::unique_ptr<EngineModelStream::Record> EngineModelStream::prepare_record(
    const ct2::TensorPlan& plan) {
    auto record = std::make_unique<Record>();
    TensorConversion& job = record->job;
    const ct2::Variable& var = model_.get(plan.source);
    const uint64_t rows = var.shape.empty() ? 1 : var.shape[0];
    job.source = &var;
    job.row_elements = var.elements() / rows;
    // A row_count of 0 means the whole variable; otherwise the entry is a slice of its rows. With
    // row_begin 1280 and row_count 1280, rows 1280 to 2559 become the tensor.
    job.first_row = plan.row_count ? plan.row_begin : 0;
    job.rows = plan.row_count ? plan.row_count : rows;
    job.type = GGML_TYPE_F32;
    if (plan.kind == ct2::TensorKind::Matrix) {
        job.type = ggml_type_of(weights_);
    } else if (plan.kind == ct2::TensorKind::Conv) {
        job.type = GGML_TYPE_F16;
    }
    if (var.dtype == ct2::DType::Int8 || var.dtype == ct2::DType::Int16) {
        std::vector<float> scales = ct2::read_as_float(source_, model_.get(plan.source + "_scale"));
        // Int8 has one scale per row, cut to the same slice so that scales[0] belongs to
        // first_row. Int16 has a single scale for the variable, and at(0) throws when it is
        // missing.
        if (var.dtype == ct2::DType::Int8) {
            job.scales.assign(scales.begin() + static_cast<std::ptrdiff_t>(job.first_row),
                              scales.begin() + static_cast<std::ptrdiff_t>(job.first_row + job.rows));
        } else {
            job.scales = {scales.at(0)};
        }
    }

    // Record header: n_dims, name length, type, dimensions, name.
    std::vector<uint8_t> header;
    put<int32_t>(header, static_cast<int32_t>(plan.ne.size()));
    put<int32_t>(header, static_cast<int32_t>(plan.engine_name.size()));
    put<int32_t>(header, static_cast<int32_t>(job.type));
    for (int64_t d : plan.ne) {
        put<int32_t>(header, static_cast<int32_t>(d));
    }
    header.insert(header.end(), plan.engine_name.begin(), plan.engine_name.end());

    record->data_offset = header.size();
    record->size = header.size() + job.bytes();
    record->buffer = take_buffer(record->size);  // filled by the parts: not cleared first
    std::memcpy(record->buffer.bytes.get(), header.data(), header.size());
    return record;
}

EngineModelStream::Buffer EngineModelStream::take_buffer(size_t size) {
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        if (it->capacity >= size && (best == spare_.end() || it->capacity < best->capacity)) {
            best = it;
        }
    }
    if (best != spare_.end()) {
        Buffer buffer = std::move(*best);
        spare_.erase(best);
        return buffer;
    }
    return {std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
}

void EngineModelStream::recycle(Buffer buffer) {
    // Fresh large allocations cost a page fault per page; a few kept buffers avoid most of them.
    constexpr size_t kMaxSpare = 6;
    if (buffer.bytes == nullptr) {
        return;
    }
    spare_.push_back(std::move(buffer));
    if (spare_.size() > kMaxSpare) {
        auto smallest = std::min_element(
            spare_.begin(), spare_.end(),
            [](const Buffer& a, const Buffer& b) { return a.capacity < b.capacity; });
        spare_.erase(smallest);
    }
}

// Queues records until about 32 MiB wait. The limit is tested before a record is added, so the
// last one may overshoot it. While tensors remain, scheduled_ is not empty afterwards, which
// take_next_record relies on.
void EngineModelStream::schedule_ahead() {
    // Enough work for every thread, but a bounded amount of converted data waiting.
    constexpr size_t kAheadBytes = size_t{32} << 20;
    constexpr uint64_t kPartElements = 64 * 1024;
    while (next_scheduled_ < plan_.size() &&
           (scheduled_.empty() || scheduled_bytes_ < kAheadBytes)) {
        std::unique_ptr<Record> record;
        try {
            record = prepare_record(plan_[next_scheduled_]);
        } catch (const std::exception& e) {
            // A failure becomes an empty record in its place in the queue, so the tensors before
            // it are still delivered and the reader meets the error in order.
            record = std::make_unique<Record>();
            record->error = e.what();
        }
        ++next_scheduled_;
        const TensorConversion& job = record->job;
        if (record->error.empty() && job.rows > 0) {
            // Whole rows, at least one, near 65536 elements a part. With 1280 elements a row that
            // is 51 rows, so 1280 rows make 25 parts of 51 and one of 5.
            const uint64_t rows_per_part =
                std::max<uint64_t>(1, kPartElements / std::max<uint64_t>(1, job.row_elements));
            for (uint64_t begin = 0; begin < job.rows; begin += rows_per_part) {
                parts_.push_back({record.get(), begin, std::min(rows_per_part, job.rows - begin)});
                ++record->parts_left;
            }
        }
        scheduled_bytes_ += record->size;
        scheduled_.push_back(std::move(record));
    }
    work_ready_.notify_all();
}

bool EngineModelStream::take_next_record() {
    if (workers_.empty()) {
        start_workers();
    }
    std::unique_lock lock(mutex_);
    if (current_ != nullptr) {
        // Before schedule_ahead, so the buffer just read can serve the next record it prepares.
        recycle(std::move(current_->buffer));
        current_.reset();
    }
    schedule_ahead();
    // The front exists because refill calls this only while tensors remain. Later records may be
    // finished already but keep their turn.
    record_done_.wait(lock, [&] { return scheduled_.front()->parts_left == 0; });
    current_ = std::move(scheduled_.front());
    scheduled_.pop_front();
    scheduled_bytes_ -= current_->size;
    ++next_tensor_;
    if (next_tensor_ == plan_.size()) {
        spare_.clear();
    }
    // Taking the record lowered scheduled_bytes_, so top up now: the workers then convert while
    // the engine copies this one.
    schedule_ahead();
    lock.unlock();

    if (!current_->error.empty()) {
        error_ = current_->error;
        current_.reset();
        data_ = nullptr;
        size_ = position_ = 0;
        return false;
    }
    data_ = current_->buffer.bytes.get();
    size_ = current_->size;
    position_ = 0;
    return true;
}

void EngineModelStream::start_workers() {
    workers_.reserve(threads_);
    try {
        for (unsigned i = 0; i < threads_; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for still convert everything, only slower. The rethrown error
        // reaches refill, which stores it in error_.
        if (workers_.empty()) {
            throw;  // no thread at all: the model cannot be converted
        }
    }
}

void EngineModelStream::work() {
    ConversionScratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || !parts_.empty(); });
        if (stopping_) {
            return;
        }
        const Part part = parts_.front();
        parts_.pop_front();
        // Stays valid without the lock, because the reader takes a record out of scheduled_ only
        // when its parts_left is 0. Parts cover separate rows, so several workers can fill one
        // buffer together.
        Record& record = *part.record;
        lock.unlock();
        std::string error;
        try {
            convert_rows(source_, record.job, part.begin, part.count,
                         record.buffer.bytes.get() + record.data_offset +
                             part.begin * record.job.row_bytes(),
                         scratch);
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        if (!error.empty() && record.error.empty()) {
            record.error = std::move(error);
        }
        // Counted down after a failure as well, or the reader would wait forever. The first error
        // of a record is the one kept.
        if (--record.parts_left == 0) {
            record_done_.notify_all();
        }
    }
}

}  // namespace parlomi
