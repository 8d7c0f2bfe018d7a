#include "model_names.h"

#include <algorithm>
#include <array>

namespace parlomi {

namespace {

constexpr std::string_view kRepoOwner = "Systran";
constexpr std::string_view kRepoPrefix = "faster-whisper-";

}  // namespace

bool is_valid_model_size(std::string_view size) {
    return !size.empty() && size.find('/') == std::string_view::npos &&
           size.find('\\') == std::string_view::npos && size.find("..") == std::string_view::npos &&
           size.find('\0') == std::string_view::npos;
}

std::string local_model_folder_name(std::string_view size) {
    return std::string(kRepoPrefix) + std::string(size);
}

const std::vector<std::string>& known_whisper_sizes() {
    static const std::vector<std::string> sizes = {"tiny",     "tiny.en",  "base",    "base.en",
                                                   "small",    "small.en", "medium",  "medium.en",
                                                   "large-v1", "large-v2", "large-v3"};
    return sizes;
}

std::optional<std::string> whisper_repo_id(std::string_view size) {
    const auto& sizes = known_whisper_sizes();
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        return std::nullopt;
    }
    return std::string(kRepoOwner) + "/" + local_model_folder_name(size);
}

std::string hub_cache_folder_name_for_repo(std::string_view repo_id) {
    std::string name = "models--";
    for (const char c : repo_id) {
        if (c == '/') {
            name += "--";
        } else {
            name += c;
        }
    }
    return name;
}

std::string hub_cache_folder_name(std::string_view size) {
    return hub_cache_folder_name_for_repo(std::string(kRepoOwner) + "/" +
                                          local_model_folder_name(size));
}

bool is_whisper_model_file(std::string_view filename) {
    static constexpr std::array<std::string_view, 4> exact = {
        "config.json", "preprocessor_config.json", "model.bin", "tokenizer.json"};
    if (std::find(exact.begin(), exact.end(), filename) != exact.end()) {
        return true;
    }
    constexpr std::string_view vocabulary = "vocabulary.";
    return filename.size() > vocabulary.size() &&
           filename.substr(0, vocabulary.size()) == vocabulary &&
           filename.find('/') == std::string_view::npos &&
           filename.find('\\') == std::string_view::npos &&
           filename.find("..") == std::string_view::npos;
}

}  // namespace parlomi
