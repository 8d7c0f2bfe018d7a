// The initial prompt: our byte-level BPE against the plain algorithm, the cut to what the
// decoder can use, a prompt of 200,000 characters with either tokenizer, and conditioning off
// giving the prompt to the first 30 s window only.
#include "bpe_tokenizer.h"
#include "prompt_budget.h"
#include "test_models.h"
#include "whisper_recognizer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <random>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

// The plain algorithm: merge the best-ranked adjacent pair (leftmost among equals) until none
// is left. Quadratic, and what the tokenizer must give.
std::vector<std::string> plain_bpe(
    const std::string& word, const std::map<std::pair<std::string, std::string>, int>& ranks) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < word.size();) {
        const auto c = static_cast<unsigned char>(word[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        parts.push_back(word.substr(i, len));
        i += len;
    }
    while (parts.size() > 1) {
        int best = std::numeric_limits<int>::max();
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto it = ranks.find({parts[i], parts[i + 1]});
            if (it != ranks.end() && it->second < best) {
                best = it->second;
                at = i;
            }
        }
        if (best == std::numeric_limits<int>::max()) {
            break;
        }
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return parts;
}

struct ToyVocabulary {
    ct2::Vocabulary vocabulary;
    std::map<std::pair<std::string, std::string>, int> ranks;
    std::map<std::string, int> ids;
};

ToyVocabulary toy_vocabulary() {
    // Byte-level spellings: "Ġ" is the space.
    const std::vector<std::pair<std::string, std::string>> merges = {
        {"a", "a"},    {"Ġ", "a"},  {"b", "c"},    {"aa", "aa"}, {"a", "b"},
        {"aaaa", "b"}, {"Ġa", "b"}, {"bc", "bc"},  {"c", "a"},   {"ab", "ab"},
        {"Ġ", "b"},    {"aa", "b"}, {"bcbc", "a"}, {"b", "b"},   {"ca", "aa"},
    };
    ToyVocabulary toy;
    for (const char* single : {"a", "b", "c", "d", "Ġ", ","}) {
        toy.vocabulary.tokens.push_back(single);
    }
    for (std::size_t i = 0; i < merges.size(); ++i) {
        toy.vocabulary.merges.push_back(merges[i]);
        toy.ranks[merges[i]] = static_cast<int>(i);
        toy.vocabulary.tokens.push_back(merges[i].first + merges[i].second);
    }
    for (std::size_t i = 0; i < toy.vocabulary.tokens.size(); ++i) {
        toy.ids.emplace(toy.vocabulary.tokens[i], static_cast<int>(i));
    }
    return toy;
}

std::vector<int> plain_encode(const std::string& text, const ToyVocabulary& toy) {
    std::vector<int> ids;
    for (const std::string& word : BpeTokenizer::split_words(text)) {
        for (const std::string& piece : plain_bpe(ct2::byte_level_encode(word), toy.ranks)) {
            const auto it = toy.ids.find(piece);
            if (it != toy.ids.end()) {
                ids.push_back(it->second);
            }
        }
    }
    return ids;
}

TEST(BpeTokenizerTest, MergesAsThePlainAlgorithmDoes) {
    const ToyVocabulary toy = toy_vocabulary();
    const BpeTokenizer tokenizer(toy.vocabulary);
    std::mt19937 random(5);
    const std::string alphabet = "aaaabbccd ,";
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 300);
        for (int i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(text);
        ASSERT_EQ(tokenizer.encode(text), plain_encode(text, toy));
    }
    // Runs that merge again and again, overlapping pairs among them.
    for (const std::string& text : {std::string(3000, 'a'), std::string(2999, 'a') + "b",
                                    " " + std::string(1001, 'a'), std::string(1500, 'c') + "ab"}) {
        EXPECT_EQ(tokenizer.encode(text), plain_encode(text, toy)) << text.size();
    }
}

TEST(PromptBudgetTest, KeepsTheEndStartingAtAWordOrACharacter) {
    struct Case {
        const char* name;
        std::string prompt;
        std::size_t tokens, max_token_bytes;
        std::string tail;
    };
    const Case cases[] = {
        {"short: all of it", "Hello there.", 10, 4, "Hello there."},
        {"cut forward to the next word", "aaaa bbbb cccc dddd", 2, 4, " cccc dddd"},
        {"no word start near the cut: a whole character", "xx\u00e9\u00e9\u00e9\u00e9\u00e9", 2, 2,
         "\u00e9\u00e9\u00e9"},
        {"exactly the budget", "abcdef", 2, 2, "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(prompt_tail(c.prompt, c.tokens, c.max_token_bytes)), c.tail);
    }
    EXPECT_EQ(last_tokens({1, 2, 3, 4, 5}, 2), (std::vector<int>{4, 5}));
    EXPECT_EQ(last_tokens({1, 2}, 5), (std::vector<int>{1, 2}));

    // Whatever the text, the tail yields the tokens the decoder keeps.
    const ToyVocabulary toy = toy_vocabulary();
    const BpeTokenizer tokenizer(toy.vocabulary);
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += i % 7 == 0 ? " ab" : i % 5 == 0 ? " bcbca" : " aaaa";
    }
    const auto all = tokenizer.encode(text);
    const auto tail = tokenizer.encode(std::string(prompt_tail(text, 223, 5)));
    EXPECT_EQ(last_tokens(tail, 223), last_tokens(all, 223));
}

constexpr const char* kPlanted = "The planted words come out of every window.";

class PromptTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder();
        tools::WriterOptions options;
        options.shape = {256, 4, 2, 2, 80, 51865};
        options.type = tools::StoredType::Float16;
        options.seed = 7;
        options.planted_text = kPlanted;
        tools::write_ct2_whisper(folder_->path() / "engine-tokenizer", options);
        tools::write_ct2_whisper(folder_->path() / "bpe", options);
        // The same model with merges (tokenizer.json), so that our tokenizer is used. Their
        // results take the place of a few word tokens that the planted text does not use.
        const fs::path bpe = folder_->path() / "bpe";
        auto tokens = nlohmann::json::parse(std::ifstream(bpe / "vocabulary.json"));
        const std::vector<std::string> merged = {"aa", "aaaa", "aaaaaaaa", "\xC4\xA0w", "he"};
        for (std::size_t i = 0; i < merged.size(); ++i) {
            tokens[300 + i] = merged[i];
        }
        std::ofstream(bpe / "vocabulary.json") << tokens.dump();
        nlohmann::json vocab = nlohmann::json::object();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            vocab[tokens[i].get<std::string>()] = i;
        }
        const nlohmann::json tokenizer = {
            {"model",
             {{"vocab", vocab}, {"merges", {"a a", "aa aa", "aaaa aaaa", "\xC4\xA0 w", "h e"}}}}};
        std::ofstream(bpe / "tokenizer.json") << tokenizer.dump();
    }
    static void TearDownTestSuite() { delete folder_; }
    static fs::path model(const char* name) { return folder_->path() / name; }
    static test::TempFolder* folder_;
};

test::TempFolder* PromptTest::folder_ = nullptr;

// 200,000 characters: sentences, and one run of 60,000 letters without a space.
std::string huge_prompt() {
    std::string prompt;
    while (prompt.size() < 140000) {
        prompt += "Okay, let's go. I speak in full sentences, one after another. ";
    }
    prompt += std::string(60000, 'a');
    return prompt;
}

TEST_F(PromptTest, AHugePromptTranscribesWithEitherTokenizer) {
    const std::string prompt = huge_prompt();
    ASSERT_GE(prompt.size(), 200000u);
    for (const char* name : {"engine-tokenizer", "bpe"}) {
        SCOPED_TRACE(name);
        auto recognizer = WhisperRecognizer::load_folder(model(name), "cpu", "float16");
        TranscribeOptions o;
        o.beam_size = 1;
        o.threads = 2;
        o.language = "en";
        o.initial_prompt = prompt;
        const auto segments = recognizer->transcribe(test::silence(3), o);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].text, std::string(" ") + kPlanted);
        // The decoder took in the prompt it can use: a full budget of it.
        EXPECT_GE(recognizer->last_timings().long_prompt_tokens, 100);
    }
}

TEST_F(PromptTest, WithoutConditioningOnlyTheFirstWindowGetsThePrompt) {
    auto recognizer = WhisperRecognizer::load_folder(model("engine-tokenizer"), "cpu", "float16");
    // How many tokens the decoder took in as prompts in all windows of the audio.
    const auto prompt_tokens = [&](double seconds, bool conditioning) {
        TranscribeOptions o;
        o.beam_size = 1;
        o.threads = 2;
        o.language = "en";
        o.condition_on_previous_text = conditioning;
        o.initial_prompt = "Okay, let's go. I speak in full sentences, one after another.";
        const auto segments = recognizer->transcribe(test::silence(seconds), o);
        const auto timings = recognizer->last_timings();
        std::printf("%.0f s, conditioning %s: %d prompt tokens, decoder %.0f ms\n", seconds,
                    conditioning ? "on" : "off", timings.long_prompt_tokens, timings.decoder_ms);
        EXPECT_EQ(timings.encoder_passes, seconds > 30 ? 2 : 1) << seconds;
        EXPECT_EQ(segments.size(), static_cast<std::size_t>(timings.encoder_passes));
        return timings.long_prompt_tokens;
    };
    const int one_window = prompt_tokens(20, false);
    EXPECT_GT(one_window, 16);  // the prompt and the window's start tokens
    // The second window starts with its start tokens alone: no prompt, no earlier text.
    EXPECT_EQ(prompt_tokens(50, false), one_window);
    // Conditioning on: the second window gets the prompt and the first window's text.
    const int conditioned_one = prompt_tokens(20, true);
    EXPECT_EQ(conditioned_one, one_window);
    EXPECT_GT(prompt_tokens(50, true), conditioned_one + one_window);
}

}  // namespace
}  // namespace parlomi
