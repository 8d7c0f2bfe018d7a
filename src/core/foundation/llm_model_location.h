#pragma once
// Where the language model file lives:
// models/llm/<llm_model_name>/llama-3.2-1b-instruct-q4_k_m.gguf in the data folders. The folder
// comes from the setting; the file name is fixed.

#include "config_manager.h"

#include <filesystem>

namespace parlomi {

inline constexpr const char* kLlmModelFileName = "llama-3.2-1b-instruct-q4_k_m.gguf";
inline constexpr const char* kLlmModelNameKey = "llm_model_name";
inline constexpr const char* kDefaultLlmModelName = "llama-3.2-1b-instruct";

// The folder name for a value of the setting: a string that names one folder is used as it is;
// anything else (not a string, empty, "..", a path with separators) falls back to the default,
// so the setting can never point outside models/llm.
std::string llm_model_folder_name(const Json& setting);

// The model file below `models_folder` for a value of the setting.
std::filesystem::path llm_model_file(const std::filesystem::path& models_folder,
                                     const Json& setting);

// The model file for the current settings (creates the models folder, as get_models_path does).
std::filesystem::path llm_model_path(const ConfigManager& config);

}  // namespace parlomi
