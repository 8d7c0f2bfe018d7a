/*
 * Joins the chat markers, the system prompt and the text into one string that ends right after the
 * assistant's header, so that what the model generates next is its answer.
 */
#include "correction_prompt.h"

namespace parlomi {

std::string build_correction_prompt(std::string_view system_prompt, std::string_view text) {
    std::string prompt;
    prompt.reserve(system_prompt.size() + text.size() + 160);
    prompt += "<|begin_of_text|><|start_header_id|>system<|end_header_id|>";
    prompt += "\n\n";
    prompt += system_prompt;
    prompt += "<|eot_id|><|start_header_id|>user<|end_header_id|>";
    prompt += "\n\n";
    prompt += "Correct this text:";
    prompt += "\n";
    prompt += text;
    prompt += "<|eot_id|><|start_header_id|>assistant<|end_header_id|>";
    prompt += "\n\n";
    return prompt;
}

}  // namespace parlomi
