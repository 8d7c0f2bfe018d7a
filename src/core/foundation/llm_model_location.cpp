/*
 * Turns the model name setting into the path of the model file, replacing unusable values with the
 * default folder name on the way.
 */
#include "llm_model_location.h"

#include "data_paths.h"

namespace parlomi {

std::string llm_model_folder_name(const Json& setting) {
    if (!setting.is_string()) {
        return kDefaultLlmModelName;
    }
    const std::string name = setting.get<std::string>();
    // The colon is refused because on Windows a name like "C:" would replace the path it is
    // appended to; "a/b" falls back too.
    const bool single_folder = !name.empty() && name != "." && name != ".." &&
                               name.find_first_of("/\\:") == std::string::npos;
    return single_folder ? name : kDefaultLlmModelName;
}

std::filesystem::path llm_model_file(const std::filesystem::path& models_folder,
                                     const Json& setting) {
    return models_folder / "llm" / llm_model_folder_name(setting) / kLlmModelFileName;
}

std::filesystem::path llm_model_path(const ConfigManager& config) {
    return llm_model_file(get_models_path(), config.get(kLlmModelNameKey));
}

}  // namespace parlomi
