// The speech engine's heaviest CPU operations, one at a time, shaped like a layer of a
// small-shaped Whisper encoder (12 heads of 64, 1500 positions): the flash attention, and the
// q8_0 matrix products on 1500 rows with the weights in the CPU backend's extra buffer type
// (AMX or repacked weights where the processor has them and the type takes q8_0 weights; the
// plain CPU buffer otherwise), and the decoder's vocabulary
// projection of a beam-5 step. Prints the median and the fastest of
// repeated runs and a digest of each output: to compare two builds of the engine, run this
// program from each; a change that claims the same results must print the same digests.
//
// Environment: PARLOMI_BENCH_REPEATS (default 15), PARLOMI_BENCH_THREADS (default: the CPU
// budget's compute threads).

#include "cpu_budget.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Cpu {
    ggml_backend_t backend = nullptr;
    ggml_backend_buffer_type_t plain_buft = nullptr;
    ggml_backend_buffer_type_t weight_buft = nullptr;  // the extra type, or the plain one
};

// Whether the CPU backend runs a q8_0 product with its weights in `buft`. An extra buffer type
// holds only the weights its kernels take (AMX tiles exist only where the CPU has AMX); the
// backend answers for a product whose weights are marked as living in such a buffer.
bool takes_q8_0_weights(ggml_backend_dev_t dev, ggml_backend_buffer_type_t buft) {
    ggml_init_params params = {ggml_tensor_overhead() * 3, nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 768, 768);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 768, 1500);
    ggml_tensor* y = ggml_mul_mat(ctx, w, x);
    ggml_backend_buffer_t probe = ggml_backend_buft_alloc_buffer(buft, 0);
    bool supported = false;
    if (probe != nullptr) {
        w->buffer = probe;
        supported = ggml_backend_dev_supports_op(dev, y);
        w->buffer = nullptr;
        ggml_backend_buffer_free(probe);
    }
    ggml_free(ctx);
    return supported;
}

Cpu open_cpu(int threads) {
    ggml_backend_dev_t dev = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (dev == nullptr) {
        ggml_backend_load_all();  // a build with the backends as loadable modules
        dev = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    }
    if (dev == nullptr) {
        std::fprintf(stderr, "no CPU backend\n");
        std::exit(1);
    }
    Cpu cpu;
    cpu.backend = ggml_backend_dev_init(dev, nullptr);
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
    auto set_threads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
    if (set_threads != nullptr) {
        set_threads(cpu.backend, threads);
    }
    cpu.plain_buft = ggml_backend_dev_buffer_type(dev);
    cpu.weight_buft = cpu.plain_buft;
    auto extra = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_dev_get_extra_bufts"));
    if (extra != nullptr) {
        for (ggml_backend_buffer_type_t* type = extra(dev); type != nullptr && *type != nullptr;
             ++type) {
            if (takes_q8_0_weights(dev, *type)) {
                cpu.weight_buft = *type;
                break;
            }
        }
    }
    return cpu;
}

std::vector<float> random_values(size_t n, float scale, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

void set_f16(ggml_tensor* t, const std::vector<float>& values) {
    std::vector<ggml_fp16_t> h(values.size());
    ggml_fp32_to_fp16_row(values.data(), h.data(), static_cast<int64_t>(values.size()));
    ggml_backend_tensor_set(t, h.data(), 0, h.size() * sizeof(ggml_fp16_t));
}

uint64_t digest(ggml_tensor* t) {
    std::vector<unsigned char> bytes(ggml_nbytes(t));
    ggml_backend_tensor_get(t, bytes.data(), 0, bytes.size());
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

void run_and_print(const char* what, const Cpu& cpu, ggml_cgraph* graph, ggml_tensor* out,
                   double flop, int repeats) {
    std::vector<double> ms;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        ggml_backend_graph_compute(cpu.backend, graph);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s %9.2f %9.2f %9.0f   %016llx\n", what, ms[ms.size() / 2], ms.front(),
                flop / ms.front() / 1e6, static_cast<unsigned long long>(digest(out)));
}

// Q: 1500 queries of 12 heads (float32, the heads interleaved per position as in the encoder),
// K and V float16 in the same layout.
void flash_attention(const Cpu& cpu, int repeats, std::mt19937& rng) {
    const int d = 64, n = 1500, heads = 12;
    ggml_init_params params = {ggml_tensor_overhead() * 16 + ggml_graph_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* q = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, d, heads, n);
    ggml_tensor* k = ggml_new_tensor_3d(ctx, GGML_TYPE_F16, d, heads, n);
    ggml_tensor* v = ggml_new_tensor_3d(ctx, GGML_TYPE_F16, d, heads, n);
    ggml_tensor* out = ggml_flash_attn_ext(ctx, ggml_permute(ctx, q, 0, 2, 1, 3),
                                           ggml_permute(ctx, k, 0, 2, 1, 3),
                                           ggml_permute(ctx, v, 0, 2, 1, 3), nullptr,
                                           1.0f / std::sqrt(static_cast<float>(d)), 0.0f, 0.0f);
    ggml_flash_attn_ext_set_prec(out, GGML_PREC_F32);
    ggml_cgraph* graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, out);
    ggml_backend_buffer_t buf = ggml_backend_alloc_ctx_tensors(ctx, cpu.backend);
    const size_t count = static_cast<size_t>(d) * heads * n;
    const std::vector<float> qv = random_values(count, 1.0f, rng);
    ggml_backend_tensor_set(q, qv.data(), 0, count * sizeof(float));
    set_f16(k, random_values(count, 1.0f, rng));
    set_f16(v, random_values(count, 1.0f, rng));
    run_and_print("flash attention 12 x 1500 x 1500", cpu, graph, out,
                  4.0 * d * n * static_cast<double>(n) * heads, repeats);
    ggml_backend_buffer_free(buf);
    ggml_free(ctx);
}

void q8_0_product(const Cpu& cpu, ggml_backend_buffer_type_t buft, int in, int out_features,
                  int rows, int repeats, std::mt19937& rng) {
    ggml_init_params wparams = {ggml_tensor_overhead() * 2, nullptr, true};
    ggml_context* wctx = ggml_init(wparams);
    ggml_tensor* w = ggml_new_tensor_2d(wctx, GGML_TYPE_Q8_0, in, out_features);
    ggml_backend_buffer_t wbuf = ggml_backend_alloc_ctx_tensors_from_buft(wctx, buft);
    const std::vector<float> wf =
        random_values(static_cast<size_t>(in) * out_features, 0.05f, rng);
    std::vector<char> wq(ggml_row_size(GGML_TYPE_Q8_0, in) * out_features);
    ggml_quantize_chunk(GGML_TYPE_Q8_0, wf.data(), wq.data(), 0, out_features, in, nullptr);
    ggml_backend_tensor_set(w, wq.data(), 0, wq.size());

    ggml_init_params aparams = {ggml_tensor_overhead() * 4 + ggml_graph_overhead(), nullptr, true};
    ggml_context* actx = ggml_init(aparams);
    ggml_tensor* x = ggml_new_tensor_2d(actx, GGML_TYPE_F32, in, rows);
    ggml_tensor* y = ggml_mul_mat(actx, w, x);
    ggml_cgraph* graph = ggml_new_graph(actx);
    ggml_build_forward_expand(graph, y);
    ggml_backend_buffer_t abuf = ggml_backend_alloc_ctx_tensors(actx, cpu.backend);
    const std::vector<float> xv = random_values(static_cast<size_t>(in) * rows, 1.0f, rng);
    ggml_backend_tensor_set(x, xv.data(), 0, xv.size() * sizeof(float));
    const std::string what = "q8_0 " + std::to_string(in) + " -> " +
                             std::to_string(out_features) + " x " + std::to_string(rows) +
                             " rows";
    run_and_print(what.c_str(), cpu, graph, y, 2.0 * in * out_features * rows, repeats);
    ggml_backend_buffer_free(abuf);
    ggml_backend_buffer_free(wbuf);
    ggml_free(actx);
    ggml_free(wctx);
}

}  // namespace

int main() {
    const int threads = env_int("PARLOMI_BENCH_THREADS",
                                static_cast<int>(parlomi::platform::compute_threads()));
    const int repeats = env_int("PARLOMI_BENCH_REPEATS", 15);
    ggml_log_set([](ggml_log_level, const char*, void*) {}, nullptr);  // no per-tensor chatter
    const Cpu cpu = open_cpu(threads);
    std::printf("threads %d, repeats %d, weights in %s\n", threads, repeats,
                ggml_backend_buft_name(cpu.weight_buft));
    std::printf("%-34s %9s %9s %9s   %s\n", "operation", "median ms", "min ms", "GFLOP/s",
                "output digest");
    std::mt19937 rng(7);
    flash_attention(cpu, repeats, rng);
    q8_0_product(cpu, cpu.weight_buft, 768, 768, 1500, repeats, rng);
    q8_0_product(cpu, cpu.weight_buft, 768, 3072, 1500, repeats, rng);
    q8_0_product(cpu, cpu.weight_buft, 3072, 768, 1500, repeats, rng);
    // the decoder's vocabulary projection of a beam-5 step: in the plain buffer (the token
    // embedding, looked up by row, lives there), and the padded copy the engine makes for
    // the extra buffer type
    q8_0_product(cpu, cpu.plain_buft, 768, 51865, 5, repeats, rng);
    if (cpu.weight_buft != cpu.plain_buft) {
        q8_0_product(cpu, cpu.weight_buft, 768, 51872, 5, repeats, rng);
    }
    ggml_backend_free(cpu.backend);
    return 0;
}
