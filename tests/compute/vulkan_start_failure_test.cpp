// A Vulkan device that cannot start: no usable Vulkan driver (this program's test entry points
// the Vulkan loader at a driver list that does not exist). The speech model asked for on Vulkan
// loads on the CPU instead, and the setting says so from then on.

#include "compute_devices.h"
#include "../transcriber/transcriber_fixture.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

class VulkanStartFailure : public test::TranscriberTest {};

TEST_F(VulkanStartFailure, TheSpeechModelFallsBackToTheCpuAndTheSettingFollows) {
    EXPECT_EQ(gpu_device_count(), 0) << "a Vulkan driver was found after all";
    expect_cpu_fallback("vulkan", "float16", "Vulkan device 0 is not available");
}

}  // namespace
}  // namespace parlomi
