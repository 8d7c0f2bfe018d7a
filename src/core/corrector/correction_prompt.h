#pragma once
// The chat prompt that asks the language model to correct or rewrite a transcript, in the
// Llama 3 chat format. The markers (<|begin_of_text|> and the like) are meant to be read as the
// model's special tokens, not as text.

#include <string>
#include <string_view>

namespace parlomi {

inline constexpr std::string_view kSystemPromptGrammar =
    "You are a helpful assistant that corrects grammar and spelling. Output ONLY the corrected "
    "text. Do not add any preamble or explanation.";
inline constexpr std::string_view kSystemPromptRewrite =
    "You are a helpful assistant that rewrites text to be more fluent, professional, and clear. "
    "Output ONLY the rewritten text. Do not add any preamble or explanation.";

// The mode that selects the rewrite prompt; every other value (whatever its letter case) means
// grammar correction.
inline constexpr std::string_view kModeRewrite = "Rewrite";
inline constexpr std::string_view kModeGrammar = "Grammar";

// The text that marks the end of the assistant's turn.
inline constexpr std::string_view kEndOfTurnText = "<|eot_id|>";

// The system turn, the user turn "Correct this text:\n<text>" and the opening of the assistant's
// turn. `text` goes in unchanged.
std::string build_correction_prompt(std::string_view system_prompt, std::string_view text);

}  // namespace parlomi
