#include "nvml_gpu.h"
#include "fake_nvml.h"

#include <gtest/gtest.h>

#include <optional>

namespace parlomi {
namespace {

using test::FakeNvml;
using test::FakeNvmlAnswers;
using test::kMiB;

TEST(NvmlGpu, MissingLibraryLeavesTheGpuUnavailable) {
    NvmlGpu gpu(QStringLiteral("libparlomi-no-such-nvml.so.1"));
    EXPECT_FALSE(gpu.available());
    EXPECT_FALSE(gpu.memory().has_value());
    gpu.shutdown();  // harmless without a library
}

struct LoadCase {
    const char* name;
    FakeNvmlAnswers answers;
    bool available;
    std::optional<GpuMemory> memory;
    int shutdown_calls_after_construction;
};

class NvmlGpuCases : public ::testing::TestWithParam<LoadCase> {};

TEST_P(NvmlGpuCases, ReportsDeviceZero) {
    const LoadCase& c = GetParam();
    FakeNvml fake;
    fake.answer(c.answers);
    NvmlGpu gpu(QString::fromUtf8(FakeNvml::path()));
    EXPECT_EQ(gpu.available(), c.available);
    // An initialised library without device 0 is shut down again at once.
    EXPECT_EQ(fake.shutdown_calls(), c.shutdown_calls_after_construction);
    const auto memory = gpu.memory();
    // Stops the test on a mismatch, so `c.memory` below is read only when it holds a value.
    ASSERT_EQ(memory.has_value(), c.memory.has_value());
    if (memory) {
        EXPECT_EQ(memory->used_bytes, c.memory->used_bytes);
        EXPECT_EQ(memory->total_bytes, c.memory->total_bytes);
    }
}

// A failed init expects no shutdown, while an init that finds 0 devices expects one. A failed
// memory query leaves the GPU available and only the reading empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, NvmlGpuCases,
    ::testing::Values(LoadCase{"Working",
                               {false, 1, false, 2048 * kMiB, 8192 * kMiB},
                               true,
                               GpuMemory{2048 * kMiB, 8192 * kMiB},
                               0},
                      LoadCase{"InitFails", {true, 1, false, 1, 2}, false, std::nullopt, 0},
                      LoadCase{"NoDevice", {false, 0, false, 1, 2}, false, std::nullopt, 1},
                      LoadCase{"MemoryQueryFails", {false, 1, true, 1, 2}, true, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NvmlGpu, ShutsDownOnceAndAnswersNothingAfterwards) {
    FakeNvml fake;
    // Besides the answers, this clears the shutdown count, which is kept in the library and not in
    // `fake`.
    fake.answer({false, 1, false, 100 * kMiB, 200 * kMiB});
    {
        NvmlGpu gpu(QString::fromUtf8(FakeNvml::path()));
        ASSERT_TRUE(gpu.memory().has_value());
        gpu.shutdown();
        gpu.shutdown();
        EXPECT_FALSE(gpu.memory().has_value());
        EXPECT_EQ(fake.shutdown_calls(), 1);
    }
    EXPECT_EQ(fake.shutdown_calls(), 1);  // not again on destruction
}

TEST(NvmlGpu, DestructionShutsDownWhatWasNotShutDown) {
    FakeNvml fake;
    fake.answer({false, 1, false, 100 * kMiB, 200 * kMiB});
    { NvmlGpu gpu(QString::fromUtf8(FakeNvml::path())); }
    EXPECT_EQ(fake.shutdown_calls(), 1);
}

}  // namespace
}  // namespace parlomi
