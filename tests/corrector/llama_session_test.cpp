// The llama session on tiny generated models: prompt tokenisation, where a completion stops,
// and the failures it reports.

#include "llama_session.h"
#include "correction_prompt.h"
#include "llama_runtime.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace parlomi {
namespace {

using test::TinyModels;

std::unique_ptr<LlamaSession> open(const std::filesystem::path& file, std::uint32_t n_ctx = 2048) {
    LlamaLoadOptions options;
    options.n_ctx = n_ctx;
    return LlamaSession::load(file, options);
}

llama_token token_of(const LlamaSession& session, const char* marker) {
    const auto tokens = session.tokenize(marker);
    EXPECT_EQ(tokens.size(), 1u) << marker;
    return tokens.empty() ? -1 : tokens.front();
}

TEST(LlamaSession, PromptMarkersBecomeControlTokens) {
    const auto session = open(TinyModels::get().hello);
    const llama_vocab* vocab = session->vocab();
    const std::string prompt = build_correction_prompt(kSystemPromptGrammar, "its a test");
    const auto tokens = session->tokenize(prompt);

    const llama_token bos = token_of(*session, tools::kBeginOfText);
    const llama_token start = token_of(*session, tools::kStartHeader);
    const llama_token end = token_of(*session, tools::kEndHeader);
    const llama_token eot = token_of(*session, tools::kEndOfTurn);
    for (const llama_token t : {bos, start, end, eot}) {
        EXPECT_TRUE(llama_vocab_is_control(vocab, t));
    }
    EXPECT_TRUE(llama_vocab_is_eog(vocab, eot));
    EXPECT_EQ(llama_vocab_bos(vocab), bos);

    // Exactly one BOS (the prompt's own, none added), then the system header.
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens[0], bos);
    EXPECT_EQ(tokens[1], start);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), bos), 1);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), start), 3);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), end), 3);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), eot), 2);
    // No marker was spelled out in characters: the only '<' in the prompt are the markers'.
    const llama_token less_than = session->tokenize("<").front();
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), less_than), 0);
    // The prompt ends with the assistant header and one "\n\n" token.
    EXPECT_EQ(tokens[tokens.size() - 2], end);
}

struct StopCase {
    const char* name;
    std::filesystem::path TinyModels::*model;
    std::string text;
    StopReason stop;
    int generated;
};

class CompletionStops : public testing::TestWithParam<StopCase> {};

TEST_P(CompletionStops, AtTheEndOfTheAnswer) {
    const StopCase& c = GetParam();
    const auto session = open(TinyModels::get().*c.model);
    CompletionOptions options;
    options.stop_text = std::string(kEndOfTurnText);
    const std::string prompt = build_correction_prompt(kSystemPromptGrammar, "some words");
    const auto result = session->complete(prompt, options);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.stop, c.stop);
    EXPECT_EQ(result.generated_tokens, c.generated);
    EXPECT_EQ(result.prompt_tokens, static_cast<int>(session->tokenize(prompt).size()));

    // A second run on the same session starts afresh and says the same.
    EXPECT_EQ(session->complete(prompt, options).text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Models, CompletionStops,
    testing::Values(
        // The end-of-turn token ends the answer; "LEAK" would follow it otherwise.
        StopCase{"EndOfTurnToken", &TinyModels::hello, "\n Hello world. \n",
                 StopReason::EndOfGeneration, 5},
        StopCase{"EndOfTurnAtOnce", &TinyModels::empty_answer, "", StopReason::EndOfGeneration, 0},
        // "<|eot_id|>" typed across three plain tokens ends it too, and is cut off.
        StopCase{"StopTextAcrossPieces", &TinyModels::typed_stop, "Sure", StopReason::StopText, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LlamaSession, EndlessAnswerStopsWhenTheContextIsFull) {
    // The library rounds context sizes up to a multiple of 256.
    const auto session = open(TinyModels::get().endless, 256);
    ASSERT_EQ(session->context_size(), 256u);
    CompletionOptions options;
    options.stop_text = std::string(kEndOfTurnText);
    const auto result =
        session->complete(build_correction_prompt(kSystemPromptGrammar, "a"), options);
    EXPECT_EQ(result.stop, StopReason::ContextFull);
    EXPECT_EQ(result.prompt_tokens + result.generated_tokens, 256);
    EXPECT_EQ(result.text, std::string(static_cast<std::size_t>(result.generated_tokens), 'x'));
}

TEST(LlamaSession, TokenLimitEndsAnEndlessAnswer) {
    const auto session = open(TinyModels::get().endless);
    CompletionOptions options;
    options.max_tokens = 7;
    const auto result = session->complete("<|begin_of_text|>hi\n\n", options);
    EXPECT_EQ(result.stop, StopReason::TokenLimit);
    EXPECT_EQ(result.text, "xxxxxxx");
}

TEST(LlamaSession, PromptLongerThanTheContextIsRefused) {
    const auto session = open(TinyModels::get().hello, 256);
    // Plain words fall apart into byte tokens: far more than 256 of them.
    const std::string prompt = build_correction_prompt(kSystemPromptGrammar, std::string(300, 'q'));
    try {
        session->complete(prompt, {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("exceed context window of 256"), std::string::npos)
            << e.what();
    }
}

TEST(LlamaSession, UnreadableFilesFailWithTheLibrarysReason) {
    test::TempFolder folder;
    const auto garbage = folder / "garbage.gguf";
    std::ofstream(garbage) << "this is not a model";
    try {
        open(garbage);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Failed to load model from file: " + garbage.string(), 0), 0u) << what;
        EXPECT_NE(what.find('('), std::string::npos) << "no cause given: " << what;
    }
}

}  // namespace
}  // namespace parlomi
