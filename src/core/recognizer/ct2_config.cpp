/*
 * Turns config.json into a WhisperConfig in which a list may be absent but may not hold a
 * malformed entry. read_whisper_config() loads the text and passes it to parse_whisper_config(),
 * which reads the three id lists through token_list() and the alignment heads itself. An
 * unreadable file and bad content are both reported as ModelFormatError.
 */
#include "ct2_config.h"

#include "ct2_model_file.h"
#include "text_file.h"

#include <nlohmann/json.hpp>

namespace parlomi::ct2 {

namespace {

std::vector<int> token_list(const nlohmann::json& config, const char* key, int n_vocab) {
    std::vector<int> ids;
    auto it = config.find(key);
    // A missing key and an explicit null both give an empty list, the same as "[]".
    if (it == config.end() || it->is_null()) {
        return ids;
    }
    if (!it->is_array()) {
        throw ModelFormatError(std::string("config.json: ") + key + " is not a list");
    }
    for (const auto& v : *it) {
        // The type test comes first because get() on a string would throw the JSON library's own
        // exception. The range is tested as int64_t, since 4294967297 narrowed to int could pass
        // as 1.
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() >= n_vocab) {
            throw ModelFormatError(std::string("config.json: ") + key +
                                   " holds an invalid token id");
        }
        ids.push_back(v.get<int>());
    }
    return ids;
}

}  // namespace

WhisperConfig parse_whisper_config(const std::string& text, int n_vocab) {
    // The last argument turns parse exceptions off; broken text yields a discarded value, tested
    // next.
    nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        throw ModelFormatError("config.json is not a valid JSON object");
    }
    WhisperConfig out;
    out.suppress_ids = token_list(config, "suppress_ids", n_vocab);
    out.suppress_ids_begin = token_list(config, "suppress_ids_begin", n_vocab);
    out.lang_ids = token_list(config, "lang_ids", n_vocab);
    auto heads = config.find("alignment_heads");
    if (heads != config.end() && !heads->is_null()) {
        if (!heads->is_array()) {
            throw ModelFormatError("config.json: alignment_heads is not a list");
        }
        for (const auto& pair : *heads) {
            // The size test guards the indexing after it. The bound of 1024 is fixed and
            // inclusive, as the model's layer and head counts are not known here.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
                !pair[1].is_number_integer() || pair[0].get<int64_t>() < 0 ||
                pair[1].get<int64_t>() < 0 || pair[0].get<int64_t>() > 1024 ||
                pair[1].get<int64_t>() > 1024) {
                throw ModelFormatError("config.json: alignment_heads holds an invalid entry");
            }
            out.alignment_heads.push_back({pair[0].get<int>(), pair[1].get<int>()});
        }
    }
    return out;
}

WhisperConfig read_whisper_config(const std::filesystem::path& file, int n_vocab) {
    std::string text;
    if (!read_text_file(file, text)) {
        throw ModelFormatError("config.json is missing or unreadable in " +
                               file.parent_path().string());
    }
    return parse_whisper_config(text, n_vocab);
}

}  // namespace parlomi::ct2
