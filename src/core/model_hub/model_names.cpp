/*
 * Maps model size names to repository ids, folder names and approximate download sizes, and
 * decides which repository files belong to a model. The lookups go through find_size over one
 * constant table. A size outside the table has no repository id or download size, but still gets
 * folder names, built from the owner and prefix constants. These builders do not check their
 * input, so a caller that makes paths from a size must pass it through is_valid_model_size first.
 */
#include "model_names.h"

#include <algorithm>
#include <array>

namespace parlomi {

namespace {

// Used with the prefix below to name the cache folder of a size that the table lacks.
constexpr std::string_view kRepoOwner = "Systran";
constexpr std::string_view kRepoPrefix = "faster-whisper-";

// The views point at string literals, so entries stay valid for the whole run of the program.
struct KnownSize {
    std::string_view size;
    std::string_view repo_id;  // where the model hub keeps it, in the engine's format
    int download_megabytes;
};

// Every size Parlomi can fetch, in the order the screens offer them. The megabytes are the
// approximate download sizes in MB of the engine-format files (model.bin in float16, the
// tokenizer and the configuration) as the hub serves them.
constexpr std::array<KnownSize, 16> kKnownSizes = {{
    {"tiny", "Systran/faster-whisper-tiny", 75},
    {"tiny.en", "Systran/faster-whisper-tiny.en", 75},
    {"base", "Systran/faster-whisper-base", 145},
    {"base.en", "Systran/faster-whisper-base.en", 145},
    {"small", "Systran/faster-whisper-small", 484},
    {"small.en", "Systran/faster-whisper-small.en", 484},
    {"medium", "Systran/faster-whisper-medium", 1530},
    {"medium.en", "Systran/faster-whisper-medium.en", 1530},
    {"large-v1", "Systran/faster-whisper-large-v1", 3090},
    {"large-v2", "Systran/faster-whisper-large-v2", 3090},
    {"large-v3", "Systran/faster-whisper-large-v3", 3090},
    // The large encoder with a 4-layer decoder: nearly large-v3's accuracy, far faster.
    {"large-v3-turbo", "mobiuslabsgmbh/faster-whisper-large-v3-turbo", 1620},
    // Distilled: the large (or medium, small) encoder with a 2-layer decoder.
    {"distil-large-v3", "Systran/faster-distil-whisper-large-v3", 1510},
    {"distil-large-v2", "Systran/faster-distil-whisper-large-v2", 1510},
    {"distil-medium.en", "Systran/faster-distil-whisper-medium.en", 789},
    {"distil-small.en", "Systran/faster-distil-whisper-small.en", 332},
}};

// The match is exact and case-sensitive: "tiny" is found, "Tiny" is not. The pointer refers to the
// constant table and stays valid.
const KnownSize* find_size(std::string_view size) {
    for (const KnownSize& known : kKnownSizes) {
        if (known.size == size) {
            return &known;
        }
    }
    return nullptr;
}

}  // namespace

// A single dot is allowed, as "tiny.en" needs it, but ".." is refused anywhere in the name, even
// in "a..b".
bool is_valid_model_size(std::string_view size) {
    return !size.empty() && size.find('/') == std::string_view::npos &&
           size.find('\\') == std::string_view::npos && size.find("..") == std::string_view::npos &&
           size.find('\0') == std::string_view::npos;
}

std::string local_model_folder_name(std::string_view size) {
    return std::string(kRepoPrefix) + std::string(size);
}

const std::vector<std::string>& known_whisper_sizes() {
    // Built once, on the first call; the language makes that initialization thread-safe. Callers
    // may keep the reference.
    static const std::vector<std::string> sizes = [] {
        std::vector<std::string> out;
        for (const KnownSize& known : kKnownSizes) {
            out.emplace_back(known.size);
        }
        return out;
    }();
    return sizes;
}

std::optional<std::string> whisper_repo_id(std::string_view size) {
    const KnownSize* known = find_size(size);
    if (known == nullptr) {
        return std::nullopt;
    }
    return std::string(known->repo_id);
}

std::optional<int> whisper_download_megabytes(std::string_view size) {
    const KnownSize* known = find_size(size);
    if (known == nullptr) {
        return std::nullopt;
    }
    return known->download_megabytes;
}

// For example, "Systran/faster-whisper-tiny" becomes "models--Systran--faster-whisper-tiny".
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
    // The table has to be asked first because some ids do not follow the pattern:
    // "distil-small.en" lives in "faster-distil-whisper-small.en", while the fallback would give
    // "faster-whisper-distil-small.en".
    if (const KnownSize* known = find_size(size)) {
        return hub_cache_folder_name_for_repo(known->repo_id);
    }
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
    // Something must follow the dot: "vocabulary.json" and "vocabulary.txt" pass, a bare
    // "vocabulary." does not. The separator checks keep out names in subfolders, such as
    // "vocabulary.d/x".
    return filename.size() > vocabulary.size() &&
           filename.substr(0, vocabulary.size()) == vocabulary &&
           filename.find('/') == std::string_view::npos &&
           filename.find('\\') == std::string_view::npos &&
           filename.find("..") == std::string_view::npos;
}

}  // namespace parlomi
