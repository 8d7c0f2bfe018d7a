// The engines on a Vulkan device. The test machine has no GPU: these run on Mesa's software
// Vulkan device (llvmpipe), which the engine lists only when GGML_VK_VISIBLE_DEVICES names it
// (this program's test entry sets it). Software Vulkan is slow, so the models are tiny.

#include "compute_devices.h"
#include "ct2_whisper_writer.h"
#include "llama_session.h"
#include "temp_folder.h"
#include "tiny_llama_writer.h"
#include "whisper_recognizer.h"
#include "../recognizer/test_models.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parlomi {
namespace {

// Compares work done on the software Vulkan device with the same work on the CPU, using tiny
// models written to a temporary folder. This lookup serves the first test, which checks how the
// device is listed and chosen. The other two load one model twice, once per device, check the CPU
// result against the planted text, and then require the Vulkan result to equal it. Each makes sure
// Vulkan was really selected before comparing, since otherwise a match would prove nothing.
const GpuDevice* software_vulkan_device() {
    const auto& devices = gpu_devices();
    const auto it = std::find_if(devices.begin(), devices.end(), [](const GpuDevice& d) {
        return d.backend == GpuBackend::Vulkan && d.software;
    });
    // Points into the list gpu_devices() returned, not at a copy. Null means no entry is both
    // Vulkan and software, so callers check before dereferencing.
    return it == devices.end() ? nullptr : &*it;
}

TEST(VulkanDevice, TheSoftwareDeviceIsListedButAutoLeavesItAlone) {
    const GpuDevice* device = software_vulkan_device();
    ASSERT_NE(device, nullptr) << "no software Vulkan device: is mesa-vulkan-drivers installed "
                                  "and GGML_VK_VISIBLE_DEVICES set?";
    EXPECT_NE(device->description.find("llvmpipe"), std::string::npos) << device->description;
    EXPECT_EQ(device->setting_value(), "vulkan:0");

    // No list is passed, so this chooses among the machine's own devices. The expected CPU result
    // relies on there being no real GPU.
    const DeviceChoice automatic = choose_device("auto");
    EXPECT_FALSE(automatic.use_gpu) << automatic.label;
    EXPECT_NE(automatic.reason.find("software"), std::string::npos) << automatic.reason;

    const DeviceChoice named = choose_device("vulkan");
    ASSERT_TRUE(named.use_gpu);
    EXPECT_EQ(named.backend, "Vulkan");
    EXPECT_EQ(named.label, device->description);

    // The resource monitor's figures for it.
    const GpuMemoryFigures memory = gpu_memory(*device);
    // Without a total above zero, the next check would also pass on figures that are all zero.
    EXPECT_GT(memory.total_bytes, 0u);
    EXPECT_LE(memory.used_bytes, memory.total_bytes);
}

TEST(VulkanDevice, TheRecognizerGivesTheCpusTranscripts) {
    test::TempFolder folder;
    tools::WriterOptions options;
    options.shape = {128, 2, 2, 2, 80, 51865};
    options.type = tools::StoredType::Float16;
    options.planted_text = "Short and sweet.";
    options.long_text = "A longer sentence, déjà vu included.";
    tools::write_ct2_whisper(folder / "model", options);

    // Both recognizers read the same folder with the same compute type, so the device is the only
    // difference between them.
    auto on_cpu = WhisperRecognizer::load_folder(folder / "model", "cpu", "float16");
    auto on_vulkan = WhisperRecognizer::load_folder(folder / "model", "vulkan", "float16");
    EXPECT_EQ(on_cpu->info().backend, "CPU");
    // Stops the test here if the model ended up on another backend, because the loop would then
    // compare the CPU with itself.
    ASSERT_EQ(on_vulkan->info().backend, "Vulkan");
    EXPECT_NE(on_vulkan->info().device.find("llvmpipe"), std::string::npos);

    struct Case {
        const char* label;
        std::vector<float> audio;
        int beam_size;
        std::optional<std::string> language;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"short speech, greedy, English given", test::speak("hi"), 1, "en", "Short and sweet."},
        {"long speech, beam 5, language detected",
         test::speak("this sentence goes on for a good few seconds, long enough"), 5, std::nullopt,
         "A longer sentence, déjà vu included."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.audio.empty()) << "espeak-ng and sox make the speech";
        TranscribeOptions transcribe;
        transcribe.beam_size = c.beam_size;
        transcribe.language = c.language;
        // Joins the text of all segments, so the comparison does not depend on how the speech was
        // split. Both recognizers get the same audio and options through the captured references.
        const auto text = [&](WhisperRecognizer& r) {
            std::string joined;
            for (const Segment& s : r.transcribe(c.audio, transcribe)) {
                joined += s.text;
            }
            return joined;
        };
        // The CPU text is searched for the expected sentence, which allows for extra text around
        // it. The Vulkan text must then match the CPU's exactly.
        const std::string cpu_text = text(*on_cpu);
        EXPECT_NE(cpu_text.find(c.expected), std::string::npos) << cpu_text;
        EXPECT_EQ(text(*on_vulkan), cpu_text);
        // Read after both transcriptions have run. In the second case no language was given, so
        // this compares what each device detected.
        EXPECT_EQ(on_vulkan->last_language(), on_cpu->last_language());
    }
}

TEST(VulkanDevice, TheCorrectorGivesTheCpusAnswer) {
    test::TempFolder folder;
    tools::TinyLlamaOptions options;
    // The pieces join to "\n Fixed text.", which is why the check below looks for "Fixed text."
    // within the answer and not for equality.
    options.answer = {"\n", " Fixed", " text", "."};
    options.end_with_end_of_turn = true;
    tools::write_tiny_llama(options, folder / "tiny.gguf");
    // The prompt carries its own begin-of-text marker, as the session does not add one.
    const char* prompt = "<|begin_of_text|>fix this\n\n";

    LlamaLoadOptions cpu;
    auto on_cpu = LlamaSession::load(folder / "tiny.gguf", cpu);
    LlamaLoadOptions vulkan;
    vulkan.gpu = choose_device("vulkan").handle;
    // Checked before loading, so the comparison never goes ahead without a device handle.
    ASSERT_NE(vulkan.gpu, nullptr);
    auto on_vulkan = LlamaSession::load(folder / "tiny.gguf", vulkan);

    const std::string answer = on_cpu->complete(prompt, {}).text;
    EXPECT_NE(answer.find("Fixed text."), std::string::npos) << answer;
    EXPECT_EQ(on_vulkan->complete(prompt, {}).text, answer);
}

}  // namespace
}  // namespace parlomi
