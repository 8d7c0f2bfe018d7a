#pragma once
// A settings store and a models folder of their own, a small generated Whisper model (the real
// file format, random weights with a planted text) and the captured log.

#include "config_manager.h"
#include "ct2_whisper_writer.h"
#include "log_capture.h"
#include "temp_folder.h"
#include "whisper_transcriber.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace parlomi::test {

class TranscriberTest : public ::testing::Test {
  protected:
    // Whatever the audio, the generated model decodes this text and stops: a decoding takes a
    // few steps (random weights would decode to the token limit, again at every temperature).
    static constexpr const char* kPlanted = "Every word was heard.";

    // One generated model per test program, copied where each test needs it.
    static const std::filesystem::path& generated_model() {
        static TempFolder folder;
        static const bool written = [] {
            tools::WriterOptions options;
            options.shape = {/*n_state=*/128,    /*n_head=*/2,  /*n_audio_layer=*/1,
                             /*n_text_layer=*/1, /*n_mels=*/80, /*n_vocab=*/51865};
            options.type = tools::StoredType::Int8;
            options.planted_text = kPlanted;
            tools::write_ct2_whisper(folder.path() / "model", options);
            return true;
        }();
        (void)written;
        static const std::filesystem::path path = folder.path() / "model";
        return path;
    }

    TempFolder base;
    std::filesystem::path models = base.path() / "models";
    ConfigManager config{base.path()};
    // The transcript lines are written at DEBUG, off by default.
    LogLevel debug_lines{spdlog::level::debug};
    LogCapture log;

    void SetUp() override {
        // No test reaches a real hub: only the tests that start a loopback hub go online.
        ::setenv("HF_HUB_OFFLINE", "1", 1);
        ::unsetenv("HF_ENDPOINT");
        config.set_bulk(
            {{"model_size", "tiny"}, {"compute_device", "cpu"}, {"compute_type", "int8"}});
        log.clear();
    }

    // Copies the generated model to models/<relative>.
    std::filesystem::path install_model(const std::filesystem::path& relative) {
        const auto target = models / relative;
        std::filesystem::create_directories(target);
        std::filesystem::copy(generated_model(), target,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    std::unique_ptr<WhisperTranscriber> make_transcriber() {
        return std::make_unique<WhisperTranscriber>(config, models);
    }

    Json saved_settings() const {
        std::ifstream in(base.path() / "settings.json");
        return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }

    // Loads with compute_device `device`, which cannot start: the log names the cause (its
    // text begins with `cause`), the model loads on the CPU, and the setting says "cpu".
    void expect_cpu_fallback(const std::string& device, const std::string& compute_type,
                             const std::string& cause) {
        install_model("faster-whisper-tiny");
        config.set_bulk({{"compute_device", device}, {"compute_type", compute_type}});
        auto transcriber = make_transcriber();
        log.clear();

        transcriber->load_model();

        ASSERT_TRUE(transcriber->is_loaded());
        const auto messages = log.messages();
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[0], "Loading Model: tiny on " + device + " (" + compute_type + ")...");
        EXPECT_EQ(messages[1].rfind("CUDA Init Failed (" + cause, 0), 0u) << messages[1];
        EXPECT_NE(messages[1].find("). Falling back to CPU..."), std::string::npos) << messages[1];
        EXPECT_EQ(log.count("Model loaded successfully."), 1);
        EXPECT_EQ(messages.back().rfind("CPU code: ", 0), 0u) << messages.back();
        EXPECT_EQ(messages[messages.size() - 2].rfind("CPU budget: ", 0), 0u);
        EXPECT_EQ(messages[messages.size() - 3],
                  "The speech model runs on the CPU (compute_device is cpu).");
        EXPECT_EQ(saved_settings()["compute_device"], "cpu");
        EXPECT_EQ(transcriber->current_compute_device(), "cpu");
        EXPECT_EQ(transcriber->current_compute_type(), compute_type);

        log.clear();
        transcriber->load_model();
        EXPECT_TRUE(log.messages().empty()) << "the CPU model is kept";
    }

    bool log_has(const std::string& part) const {
        for (const auto& m : log.messages()) {
            if (m.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace parlomi::test
