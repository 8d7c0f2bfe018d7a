// The engine's model stream: its bytes do not depend on how many threads convert, its Q8_0
// blocks are the engine's own quantizer's bit for bit, and float16 values widen exactly.

#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "engine_model_stream.h"
#include "half_float.h"
#include "tensor_conversion.h"
#include "test_models.h"
#include "whisper_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

namespace parlomi {
namespace {

std::string stream_bytes(const std::filesystem::path& folder, EngineWeightType weights,
                         unsigned threads) {
    auto source = ct2::open_file_source(folder / "model.bin");
    const ct2::ModelFile model = ct2::read_model_file(*source);
    const ct2::WhisperDims dims = ct2::validate_whisper_model(model, *source);
    std::vector<std::string> raw;
    for (const std::string& token : ct2::read_vocabulary(folder).tokens) {
        raw.push_back(ct2::byte_level_decode(token));
    }
    EngineModelStream stream(*source, model, dims, std::move(raw), weights, threads);
    std::ostringstream out;
    stream.write_all(out);
    EXPECT_TRUE(stream.error().empty()) << stream.error();
    EXPECT_EQ(stream.worker_count(), threads);
    return out.str();
}

TEST(ModelStreamTest, BytesDoNotDependOnTheNumberOfThreads) {
    test::TempFolder work;
    struct Case {
        tools::StoredType stored;
        EngineWeightType weights;
    };
    const std::vector<Case> cases = {
        {tools::StoredType::Float16, EngineWeightType::Q8_0},
        {tools::StoredType::Float16, EngineWeightType::F16},
        {tools::StoredType::Float32, EngineWeightType::BF16},
        {tools::StoredType::Int8, EngineWeightType::Q8_0},
        {tools::StoredType::Int8Float16, EngineWeightType::F16},
    };
    int i = 0;
    for (const Case& c : cases) {
        const auto folder = work.path() / std::to_string(i++);
        tools::write_ct2_whisper(folder, test::small_model(c.stored));
        const std::string one = stream_bytes(folder, c.weights, 1);
        ASSERT_GT(one.size(), 3'000'000u);  // the embeddings alone are 51865 x 64 values
        for (unsigned threads : {2u, 3u, 8u}) {
            EXPECT_TRUE(stream_bytes(folder, c.weights, threads) == one)
                << "case " << i - 1 << " (" << engine_weight_type_name(c.weights) << "), "
                << threads << " threads";
        }
    }
}

TEST(ModelStreamTest, Q8BlocksAreTheEnginesOwnQuantization) {
    constexpr uint64_t kRows = 5, kRowElements = 96;  // three blocks a row
    std::vector<float> values(kRows * kRowElements);
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    for (float& v : values) {
        v = normal(random);
    }
    // Row 1, first block: maximum 127 gives the scale 1, so halves are ties to round away from 0.
    float* ties = values.data() + kRowElements;
    for (int j = 0; j < 32; ++j) {
        ties[j] = (j % 2 ? -1.0f : 1.0f) * (static_cast<float>(j) + 0.5f);
    }
    ties[31] = 127.0f;
    std::fill_n(values.data() + 2 * kRowElements, 32, 0.0f);  // an all-zero block
    values[3 * kRowElements + 5] = -3.0f;                        // a block led by a negative

    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    const auto source = ct2::memory_source(std::move(bytes));
    ct2::Variable var;
    var.name = "w";
    var.shape = {kRows, kRowElements};
    var.byte_size = kRows * kRowElements * 4;
    TensorConversion job;
    job.source = &var;
    job.rows = kRows;
    job.row_elements = kRowElements;
    job.type = GGML_TYPE_Q8_0;

    std::vector<uint8_t> expected(job.bytes());
    ggml_quantize_chunk(GGML_TYPE_Q8_0, values.data(), expected.data(), 0, kRows, kRowElements,
                        nullptr);
    ConversionScratch scratch;
    std::vector<uint8_t> whole(job.bytes());
    convert_rows(*source, job, 0, kRows, whole.data(), scratch);
    EXPECT_EQ(whole, expected);

    // In parts, as the threads convert it.
    std::vector<uint8_t> parts(job.bytes());
    convert_rows(*source, job, 3, 2, parts.data() + 3 * job.row_bytes(), scratch);
    convert_rows(*source, job, 0, 3, parts.data(), scratch);
    EXPECT_EQ(parts, expected);

    // A source range (a fused projection's second part) starts at its own first row.
    job.first_row = 2;
    job.rows = 3;
    std::vector<uint8_t> range(job.bytes());
    convert_rows(*source, job, 0, 3, range.data(), scratch);
    EXPECT_TRUE(std::equal(range.begin(), range.end(), expected.begin() + 2 * job.row_bytes()));
}

TEST(ModelStreamTest, EveryFloat16ValueWidensExactly) {
    std::vector<uint8_t> halves(2 * 65536);
    for (uint32_t h = 0; h < 65536; ++h) {
        const auto v = static_cast<uint16_t>(h);
        std::memcpy(halves.data() + 2 * h, &v, 2);
    }
    // Whole vectors, and a count and start that leave a scalar tail.
    for (const auto& [first, count] : {std::pair<size_t, size_t>{0, 65536}, {5, 13}}) {
        std::vector<float> out(count);
        ct2::decode_to_float(ct2::DType::Float16, halves.data() + 2 * first, count, out.data());
        for (size_t i = 0; i < count; ++i) {
            const float want = ct2::half_to_float(static_cast<uint16_t>(first + i));
            uint32_t got_bits, want_bits;
            std::memcpy(&got_bits, &out[i], 4);
            std::memcpy(&want_bits, &want, 4);
            ASSERT_EQ(got_bits, want_bits) << "half 0x" << std::hex << first + i;
        }
    }
}

}  // namespace
}  // namespace parlomi
