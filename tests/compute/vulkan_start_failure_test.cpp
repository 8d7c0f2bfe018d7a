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
    install_model("faster-whisper-tiny");
    config.set_bulk({{"compute_device", "vulkan"}, {"compute_type", "float16"}});
    auto transcriber = make_transcriber();
    log.clear();

    transcriber->load_model();

    ASSERT_TRUE(transcriber->is_loaded());
    const auto messages = log.messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Loading Model: tiny on vulkan (float16)...");
    EXPECT_EQ(messages[1].rfind("CUDA Init Failed (Vulkan device 0 is not available", 0), 0u)
        << messages[1];
    EXPECT_NE(messages[1].find("). Falling back to CPU..."), std::string::npos) << messages[1];
    EXPECT_EQ(log.count("Model loaded successfully."), 1);
    EXPECT_TRUE(log_has("The speech model runs on the CPU")) << "the log says where it runs";
    EXPECT_EQ(saved_settings()["compute_device"], "cpu");
    EXPECT_EQ(transcriber->current_compute_device(), "cpu");
}

}  // namespace
}  // namespace parlomi
