// LLMEngine against tiny generated models placed where the settings say the model lives.

#include "llm_engine.h"
#include "data_paths.h"
#include "llm_model_location.h"
#include "log_capture.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace parlomi {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TinyModels;

// Runs LLMEngine on small model files copied to the path the settings name, and judges it by what
// it returns and what it logs. The settings store is one shared object and the model folder one
// shared place on disk, so the fixture resets both before a test body runs. Loading is lazy:
// correct_text brings the model in when it is needed, while load_model does the same step on
// request. The tests compare log texts and counts exactly, so a reworded or extra message fails
// them even if the answers stay right.
class LLMEngineTest : public testing::Test {
  protected:
    void SetUp() override {
        ConfigManager::instance().set(kLlmModelNameKey, kDefaultLlmModelName);
        ConfigManager::instance().set("compute_device", "auto");
        fs::remove_all(llm_folder());
        log.clear();  // the settings store logs its save
    }
    void TearDown() override { fs::remove_all(llm_folder()); }

    static fs::path llm_folder() { return get_models_path() / "llm"; }
    // Worked out from the settings on each call, so after a change of model name it points to a
    // new place and the model has to be installed again.
    static fs::path model_path() { return llm_model_path(ConfigManager::instance()); }

    // Puts `model` where the current settings look for it.
    static void install(const fs::path& model) {
        fs::create_directories(model_path().parent_path());
        fs::copy_file(model, model_path(), fs::copy_options::overwrite_existing);
    }

    // The transcript lines are written at DEBUG, off by default.
    test::LogLevel debug_lines{spdlog::level::debug};
    LogCapture log;
};

TEST_F(LLMEngineTest, BlankTextComesBackWithoutALoadAttempt) {
    LLMEngine engine;  // no model file: a load attempt would log its warning
    for (const std::string text : {"", "   ", " \n\t "}) {
        // Blank input comes back unchanged, blanks included, whereas a model's answer is trimmed.
        EXPECT_EQ(engine.correct_text(text), text);
    }
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(engine.is_loaded());
}

TEST_F(LLMEngineTest, MissingModelIsReportedOnEveryCall) {
    LLMEngine engine;
    const std::string warning = "LLM Model not found at: " + model_path().string();
    EXPECT_EQ(engine.correct_text("its fine"), "its fine");
    EXPECT_EQ(engine.correct_text("its fine", "Rewrite"), "its fine");
    EXPECT_FALSE(engine.load_model());
    // Three calls give three warnings: a failed lookup is not remembered, so a model installed
    // later can still be found.
    EXPECT_EQ(log.count(warning), 3);
    EXPECT_EQ(log.messages().size(), 3u);
}

TEST_F(LLMEngineTest, ModelFolderFollowsTheSetting) {
    ConfigManager::instance().set(kLlmModelNameKey, "my-llm");
    EXPECT_EQ(model_path(), get_models_path() / "llm" / "my-llm" / kLlmModelFileName);
    // Values that are not one folder name fall back to the default folder.
    for (const Json& bad : {Json(nullptr), Json(7), Json(""), Json(".."), Json("a/../../b")}) {
        // Null and 7 are not strings, the empty string names no folder, and the last two would
        // lead out of the llm folder.
        EXPECT_EQ(llm_model_folder_name(bad), kDefaultLlmModelName) << bad.dump();
    }
}

TEST_F(LLMEngineTest, LoadsOnceAndReusesByPath) {
    install(TinyModels::get().hello);
    LLMEngine engine;
    ASSERT_TRUE(engine.load_model());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Loading LLM from " + model_path().string() + "...");
    EXPECT_EQ(messages[1], "LLM loaded successfully.");
    // rfind with position 0 is a starts-with test; the rest of the message depends on the
    // machine's devices.
    EXPECT_EQ(messages[2].rfind("The LLM runs on ", 0), 0u) << messages[2];
    EXPECT_EQ(engine.current_model_path(), model_path());

    log.clear();
    EXPECT_TRUE(engine.load_model());
    // An empty log shows that the same path on the same device was reused, not loaded again.
    EXPECT_TRUE(log.messages().empty());

    // Another device: the same file is loaded on it.
    ConfigManager::instance().set("compute_device", "cpu");
    EXPECT_TRUE(engine.load_model());
    EXPECT_EQ(log.count("LLM loaded successfully."), 1);
    EXPECT_EQ(log.count("The LLM runs on the CPU (compute_device is cpu)."), 1);
    log.clear();

    // Another folder in the settings: the new file is loaded.
    ConfigManager::instance().set(kLlmModelNameKey, "other");
    install(TinyModels::get().empty_answer);
    EXPECT_TRUE(engine.load_model());
    EXPECT_EQ(log.count("LLM loaded successfully."), 1);
    EXPECT_EQ(engine.current_model_path(), model_path());
    // The first model would say "Hello world.", so the empty answer proves that the new file is
    // the one in use.
    EXPECT_EQ(engine.correct_text("words"), "");

#ifndef _WIN32  // Windows refuses to remove a file that the loaded model maps
    // The file disappears: load_model says so, the loaded model keeps serving.
    fs::remove(model_path());
    log.clear();
    EXPECT_FALSE(engine.load_model());
    EXPECT_EQ(log.count("LLM Model not found at: " + model_path().string()), 1);
    EXPECT_TRUE(engine.is_loaded());
    // With no model the input "words" would come back; the empty answer shows that the loaded
    // model still ran.
    EXPECT_EQ(engine.correct_text("words"), "");
#endif
}

struct AnswerCase {
    const char* name;
    // A pointer to member lets the cases be listed without building the models; the test body
    // looks the path up through TinyModels::get().
    fs::path TinyModels::*model;
    std::string expected;
};

class LLMEngineAnswers : public LLMEngineTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(LLMEngineAnswers, AreTrimmedAndLogged) {
    install(TinyModels::get().*GetParam().model);
    LLMEngine engine;
    const std::string result = engine.correct_text("its a  test", "Grammar");
    EXPECT_EQ(result, GetParam().expected);
    // The input is logged as given, with its double space, while the result below is logged after
    // trimming.
    EXPECT_EQ(log.count("LLM Processing (Grammar): 'its a  test'"), 1);
    EXPECT_EQ(log.count("LLM Result: '" + GetParam().expected + "'"), 1);
}

// In the last case the model spells the stop marker out as ordinary text pieces and goes on with "
// more"; the answer must still be cut before the marker, leaving "Sure".
INSTANTIATE_TEST_SUITE_P(
    Models, LLMEngineAnswers,
    testing::Values(AnswerCase{"SurroundedByBlankLines", &TinyModels::hello, "Hello world."},
                    AnswerCase{"Empty", &TinyModels::empty_answer, ""},
                    AnswerCase{"StopTextTyped", &TinyModels::typed_stop, "Sure"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LLMEngineTest, OnlyExactRewriteSelectsTheRewritePrompt) {
    // The endless model fills the context, so the answer's length tells the prompt's length,
    // and the rewrite prompt is the longer one.
    install(TinyModels::get().endless);
    LLMEngine engine;
    const std::string grammar = engine.correct_text("text", "Grammar");
    const std::string rewrite = engine.correct_text("text", "Rewrite");
    ASSERT_FALSE(grammar.empty());
    // Prompt and answer share one context, so the longer rewrite prompt leaves room for fewer "x"
    // tokens.
    EXPECT_LT(rewrite.size(), grammar.size());
    for (const std::string mode : {"rewrite", "Rewrite "}) {
        // An answer equal to the grammar one means the grammar prompt was used, although the log
        // shows the mode as it was passed.
        EXPECT_EQ(engine.correct_text("text", mode), grammar) << mode;
        EXPECT_EQ(log.count("LLM Processing (" + mode + "): 'text'"), 1) << mode;
    }
}

TEST_F(LLMEngineTest, BrokenModelFilesGiveTheInputBack) {
    std::string truncated;
    {
        std::ifstream in(TinyModels::get().hello, std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(in), {});
        // The kept half begins like a real model file, so this case gets further than the garbage
        // one before data runs out.
        truncated.resize(truncated.size() / 2);
    }
    const std::vector<std::pair<const char*, std::string>> files{
        {"empty", ""},
        {"garbage", std::string(4096, '\x5a')},
        {"truncated", truncated},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        fs::create_directories(model_path().parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the engine opens it.
        std::ofstream(model_path(), std::ios::binary | std::ios::trunc) << bytes;
        log.clear();
        LLMEngine engine;
        EXPECT_EQ(engine.correct_text("keep me"), "keep me");
        EXPECT_FALSE(engine.is_loaded());
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], "Loading LLM from " + model_path().string() + "...");
        EXPECT_EQ(messages[1].rfind("Failed to load LLM: Failed to load model from file: ", 0), 0u)
            << messages[1];
    }
}

TEST_F(LLMEngineTest, FailedReloadLeavesNoModel) {
    install(TinyModels::get().hello);
    LLMEngine engine;
    ASSERT_TRUE(engine.load_model());
    ConfigManager::instance().set(kLlmModelNameKey, "broken");
    fs::create_directories(model_path().parent_path());
    std::ofstream(model_path()) << "not a model";
    EXPECT_FALSE(engine.load_model());
    EXPECT_FALSE(engine.is_loaded());
    // Unlike a missing file, which leaves the old model serving, a file that fails to load costs
    // the engine the model it had.
    EXPECT_EQ(engine.current_model_path(), std::nullopt);
}

TEST_F(LLMEngineTest, InferenceFailureGivesTheInputBack) {
    install(TinyModels::get().hello);
    LLMEngine engine;
    // More tokens than the 2048-token context holds.
    std::string long_text;
    for (int i = 0; i < 700; ++i) {
        long_text += "abc ";
    }
    EXPECT_EQ(engine.correct_text(long_text), long_text);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    // The load messages come first, so the failure has to be looked for in the last entry.
    EXPECT_EQ(messages.back().rfind("LLM inference failed: Requested tokens (", 0), 0u)
        << messages.back();
    // The engine still works for text that fits.
    EXPECT_EQ(engine.correct_text("short"), "Hello world.");
}

TEST_F(LLMEngineTest, ConcurrentCallersAreServedOneAtATime) {
    install(TinyModels::get().hello);
    LLMEngine engine;
    // Sized before the threads start: each thread writes its own element and the vector never
    // grows, so the results need no lock.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running.
        threads.emplace_back([&, i] {
            results[i] = engine.correct_text("text " + std::to_string(i),
                                             i % 2 == 0 ? "Grammar" : "Rewrite");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, "Hello world.");
    }
    EXPECT_EQ(log.count("LLM loaded successfully."), 1);
}

}  // namespace
}  // namespace parlomi
