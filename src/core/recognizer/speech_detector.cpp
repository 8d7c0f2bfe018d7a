/*
 * Finds the stretches of speech in a recording with a voice-activity model that is linked into the
 * program as a byte array. The constructor feeds that array to the engine through callbacks that
 * share one read cursor, and the resulting context lives until the destructor frees it. Each
 * detect call runs the context over the whole input and turns the engine's centisecond segments
 * into sample ranges, clamped to the input and trimmed so that none overlaps the one before.
 */
#include "speech_detector.h"

#include "cpu_budget.h"
#include "engine_log.h"

#include <whisper.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace parlomi {

extern const uint8_t kSileroVadModel[];
extern const size_t kSileroVadModelSize;

namespace {

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

// Copies at most what is left and clears the rest of dst, so a short read leaves no uninitialised
// bytes; the result counts only real bytes. With 10 bytes left and n = 16 it copies 10, zeroes 6
// and returns 10.
size_t memory_read(void* ctx, void* dst, size_t n) {
    auto* r = static_cast<MemoryReader*>(ctx);
    const size_t take = std::min(n, r->size - r->offset);
    std::memcpy(dst, r->data + r->offset, take);
    std::memset(static_cast<uint8_t*>(dst) + take, 0, n - take);
    r->offset += take;
    return take;
}
bool memory_eof(void* ctx) {
    auto* r = static_cast<MemoryReader*>(ctx);
    return r->offset >= r->size;
}
// Nothing to release: the model bytes are a global array and the reader is a local of the
// constructor.
void memory_close(void*) {}

}  // namespace

SpeechDetector::SpeechDetector() {
    install_engine_log();
    MemoryReader reader{kSileroVadModel, kSileroVadModelSize};
    whisper_model_loader loader{&reader, memory_read, memory_eof, memory_close};
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = static_cast<int>(std::min(4u, platform::compute_threads()));
    params.use_gpu = false;
    ctx_ = whisper_vad_init_with_params(&loader, params);
    if (ctx_ == nullptr) {
        throw std::runtime_error("the voice-activity model could not be loaded: " +
                                 take_engine_errors());
    }
}

SpeechDetector::~SpeechDetector() {
    if (ctx_ != nullptr) {
        whisper_vad_free(ctx_);
    }
}

std::vector<SpeechSpan> SpeechDetector::detect(const std::vector<float>& samples,
                                               int min_silence_ms) {
    std::vector<SpeechSpan> spans;
    if (samples.empty()) {
        return spans;
    }
    whisper_vad_params params = whisper_vad_default_params();
    params.threshold = 0.5f;
    params.min_speech_duration_ms = 250;
    params.min_silence_duration_ms = min_silence_ms;
    params.max_speech_duration_s = 1e9f;  // never split long speech
    params.speech_pad_ms = 400;
    params.samples_overlap = 0.0f;
    whisper_vad_segments* segments = whisper_vad_segments_from_samples(
        ctx_, params, samples.data(), static_cast<int>(samples.size()));
    if (segments == nullptr) {
        throw std::runtime_error("voice-activity detection failed: " + take_engine_errors());
    }
    const int n = whisper_vad_segments_n_segments(segments);
    for (int i = 0; i < n; ++i) {
        // Centiseconds to samples (16 per millisecond).
        auto to_sample = [&](float cs) {
            // Negative times become 0, adding 0.5 rounds to the nearest sample, and the min keeps
            // a padded end inside the buffer: 250 cs gives sample 40000, or samples.size() if that
            // is smaller.
            const double s = std::max(0.0, static_cast<double>(cs) * 160.0);
            return std::min(samples.size(), static_cast<size_t>(s + 0.5));
        };
        SpeechSpan span{to_sample(whisper_vad_segments_get_segment_t0(segments, i)),
                        to_sample(whisper_vad_segments_get_segment_t1(segments, i))};
        // The later span gives way, so no sample is returned twice: 0-8000 and 7000-12000 become
        // 0-8000 and 8000-12000. A span that lies wholly inside its predecessor ends up empty or
        // reversed and is dropped by the next test.
        if (!spans.empty() && span.begin < spans.back().end) {
            span.begin = spans.back().end;
        }
        if (span.end > span.begin) {
            spans.push_back(span);
        }
    }
    whisper_vad_free_segments(segments);
    return spans;
}

}  // namespace parlomi
